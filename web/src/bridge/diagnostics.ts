// Diagnostics: the back-end's log buffer, its export and settings, and the pages' own reports.
import { call } from './hostHolder';

export const getDiagnosticsBuffer = () => call<string>('diagnostics_get_buffer');
export const exportDiagnostics = () => call<string>('diagnostics_export');
export const setDiagnosticsEnabled = (enabled: boolean) => call<null>('diagnostics_set_enabled', { enabled });
export const setDiagnosticsTrace = (trace: boolean) => call<null>('diagnostics_set_trace', { trace });
export const setDiagnosticsLogLevel = (level: 'error' | 'warn' | 'info' | 'debug' | 'trace') =>
  call<null>('diagnostics_set_log_level', { level });
export const setDiagnosticsEndpoint = (endpoint: string) => call<null>('diagnostics_set_endpoint', { endpoint });
export const logFrontendDiagnostics = (source: string, message: string) =>
  call<null>('diagnostics_log_frontend', { source, message });
