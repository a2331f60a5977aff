// The system and what the settings read from it: capabilities, permissions, colours,
// taskbar, start with Windows, folders and the program's metadata.
import { call } from './hostHolder';

export interface PlatformCapabilities {
  clipboardWriteOwner?: string;
  [key: string]: unknown;
}

export const getPlatformCapabilities = () => call<PlatformCapabilities>('platform_capabilities');
export const getPlatformPermissionStatuses = () => call<unknown[]>('permission_statuses');
export const openPermissionSettings = (kind: 'accessibility' | 'screenRecording' | 'automation') =>
  call<null>('open_permission_settings', { kind });
export interface SystemColors {
  accent: string;
  colorPrevalence: boolean;
  appsUseLightTheme: boolean;
  highContrast: boolean;
}
export const getSystemColors = () => call<SystemColors>('get_system_colors');
export const refreshSystemColorsCache = () => call<null>('refresh_system_colors_cache');
export const getTaskbarPinStatus = () =>
  call<{ supported: boolean; pinned: boolean; reason: string | null }>('taskbar_pin_status');
export const requestTaskbarPin = () => call<boolean>('request_taskbar_pin');
export const getStartupWithWindows = () => call<boolean>('startup_enabled');
export const setStartupWithWindows = (enabled: boolean) => call<null>('set_startup_enabled', { enabled });
export const legacyAppInstalled = () => call<boolean>('legacy_app_installed');
export const pickFolder = () => call<string | null>('pick_folder');
export const openFolder = (path: string) => call<null>('open_folder', { path });
export const openConfigFolder = () => call<null>('open_config_folder');
export const getAppDataPath = () => call<string>('get_app_data_path');
export const openAppDataFolder = () => call<null>('open_app_data_folder');
export const getAppMetadata = () => call<Record<string, unknown>>('app_metadata');
export const showRetentionNudge = (language: string, text: string) =>
  call<null>('show_retention_nudge', { language, text });
