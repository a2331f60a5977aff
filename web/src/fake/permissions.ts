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

// The back-end reads URLs narrowly: credentials, backslashes, escapes in the host, spaces and
// non-ASCII are refused, since other URL readers may see a different host in such text.
function narrowlyReadable(rawUrl: string): boolean {
  if ([...rawUrl].some((c) => c.charCodeAt(0) <= 0x20 || c.charCodeAt(0) >= 0x7f || c === '\\')) return false;
  const sep = rawUrl.indexOf('://');
  if (sep <= 0) return false;
  const rest = rawUrl.slice(sep + 3);
  const end = rest.search(/[/?#]/);
  const authority = end < 0 ? rest : rest.slice(0, end);
  return !authority.includes('@') && !authority.includes('%');
}

export function fetchAllowed(rawUrl: string): boolean {
  if (!narrowlyReadable(rawUrl)) return false;
  let url: URL;
  try {
    url = new URL(rawUrl);
  } catch {
    return false;
  }
  return SCOPE.allow.some((p) => urlMatches(p, url)) && !SCOPE.deny.some((p) => urlMatches(p, url));
}
