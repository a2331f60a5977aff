// The framework's per-window permission table and fetch scope, read from the shared
// application configuration exactly as the native side installs them.
import config from '../../../config/app.json';

interface PermissionGroup {
  group: string;
  windows: string[];
  commands: string[];
}

const GROUPS = (config as unknown as { permissions: PermissionGroup[] }).permissions;
const SCOPE = (config as unknown as { fetchScope: { allow: string[]; deny: string[] } }).fetchScope;

function labelMatches(pattern: string, label: string): boolean {
  return pattern.endsWith('*') ? label.startsWith(pattern.slice(0, -1)) : label === pattern;
}

/** Whether the framework lets a window call a framework command ("plugin:" + component + "|" + command). */
export function frameworkPermits(label: string, command: string): boolean {
  return GROUPS.some((g) => g.commands.includes(command) && g.windows.some((w) => labelMatches(w, label)));
}

/** Every framework command a window may call. */
export function permittedCommands(label: string): Set<string> {
  return new Set(GROUPS.filter((g) => g.windows.some((w) => labelMatches(w, label))).flatMap((g) => g.commands));
}

export function frameworkRefusal(label: string, command: string): string {
  return `${command} not allowed for window ${label}`;
}

function urlMatches(pattern: string, url: URL): boolean {
  const m = /^([a-z]+):\/\/([^:/]+)(?::(\*|\d+))?$/.exec(pattern);
  if (!m) return false;
  const [, scheme, host, port] = m;
  if (url.protocol !== `${scheme}:`) return false;
  if (host !== '*' && url.hostname !== host) return false;
  if (port === undefined) return url.port === '';
  return port === '*' || url.port === port;
}

export function fetchAllowed(rawUrl: string): boolean {
  let url: URL;
  try {
    url = new URL(rawUrl);
  } catch {
    return false;
  }
  return SCOPE.allow.some((p) => urlMatches(p, url)) && !SCOPE.deny.some((p) => urlMatches(p, url));
}
