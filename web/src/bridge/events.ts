// Back-end events a page listens to; each subscription answers its unsubscribe function.
import type { Unsubscribe } from './host';
import { getHost, subscribe } from './hostHolder';
import type { PlatformCapabilities, SystemColors } from './system';

export const FACTORY_RESET_EVENT = 'factory-reset';

export const onSettingsChanged = (handler: (settings: unknown) => void) => subscribe('settings-changed', handler);
export const onSessionsChanged = (handler: () => void) => subscribe('sessions-changed', () => handler());
export const onSessionDeleted = (handler: (sessionId: string) => void) => subscribe<string>('session-deleted', handler);
export const onAuthSessionChanged = (handler: (present: boolean) => void) =>
  subscribe<boolean>('auth-session-changed', handler);
export const onDeepLinkOpened = (handler: (links: string[]) => void) =>
  subscribe<string[]>('deep-link-opened', handler);

export interface NativeDrop {
  type: 'enter' | 'drop' | 'leave';
  paths?: string[];
  ticket?: string | null;
}

export function onNativeDragDrop(handler: (drop: NativeDrop) => void): Promise<Unsubscribe> {
  return subscribe<NativeDrop | null>('native-drop', (payload) => {
    const type = payload?.type;
    if (type === 'enter' || type === 'drop' || type === 'leave') handler(payload!);
  });
}

export const onPlatformCapabilitiesChanged = (handler: (caps: PlatformCapabilities) => void) =>
  subscribe('platform-capabilities-changed', handler);
export const onSystemColorsChanged = (handler: (colors: SystemColors) => void) =>
  subscribe('system-colors-changed', handler);
export const onShortcutCaptured = (handler: (captured: { sessionId: string; accelerator: string }) => void) =>
  subscribe('shortcut-captured', handler);
export const onHeadlessEscape = (handler: () => void) => subscribe('headless-escape', () => handler());
export const onRegionSelected = (handler: (region: { requestId: number } | string | null) => void) =>
  subscribe('screenshot-region-selected', handler);
export const onCaptureOutcomeReady = (handler: (sequence: number) => void) =>
  subscribe('capture-outcome-ready', handler);
export const onRetentionNudgeOpened = (handler: (event: unknown) => void) =>
  subscribe('retention-nudge-opened', handler);
export const onFactoryReset = (handler: () => void) => subscribe(FACTORY_RESET_EVENT, () => handler());
export const onWindowFocusChanged = (handler: (focused: boolean) => void) =>
  getHost().window.onFocusChanged(handler);

export const broadcastFactoryReset = () => getHost().emit(FACTORY_RESET_EVENT);
