// Inserting text into the application the user came from, and the clipboard: reads, and
// writes through whichever side owns clipboard writes on this platform.
import { call, onHostChange } from './hostHolder';
import { getPlatformCapabilities } from './system';

export function applyText(text: string, html?: string | null, aiGenerated?: boolean) {
  const htmlValue = html ?? null;
  const args = htmlValue !== null && aiGenerated ? { text, html: htmlValue, aiGenerated: true } : { text, html: htmlValue };
  return call<'inserted' | 'copied' | 'targetBlocked'>('apply_text', args);
}

export const clipboardSequence = () => call<number>('clipboard_sequence');
export const readClipboardText = () => call<string | null>('read_clipboard_text');
export const readClipboardImage = () => call<{ mime: string; base64: string } | null>('read_clipboard_image');
/** The files on the clipboard that a paste named without giving them, released for one read each. */
export const readClipboardFiles = () => call<{ paths: string[]; ticket: string } | null>('read_clipboard_files');

type ClipboardRoute = 'native' | 'webview';
let clipboardRoute: Promise<ClipboardRoute> | null = null;

// The route belongs to the host it was asked of.
onHostChange(() => {
  clipboardRoute = null;
});

/** Looked up once per page; concurrent callers share the lookup and a failed one is forgotten. */
function getClipboardRoute(): Promise<ClipboardRoute> {
  clipboardRoute ??= getPlatformCapabilities().then((caps) => {
    const owner = caps?.clipboardWriteOwner;
    if (owner !== 'native' && owner !== 'webview') throw new Error('Clipboard routing is unavailable.');
    return owner;
  });
  const pending = clipboardRoute;
  pending.catch(() => {
    if (clipboardRoute === pending) clipboardRoute = null;
  });
  return pending;
}

async function writeWebviewClipboard(text: string): Promise<void> {
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
  if (!clipboard?.writeText) throw new Error('Clipboard access is unavailable.');
  await clipboard.writeText(text);
}

export async function writeClipboardText(text: string): Promise<void> {
  if ((await getClipboardRoute()) === 'native') {
    await call('copy_text_native', { text });
  } else {
    await writeWebviewClipboard(text);
  }
}

/** After a failed insertion: the native route already owned the clipboard, so it is not written twice. */
export async function copyAfterInsertFailure(text: string): Promise<void> {
  if ((await getClipboardRoute()) === 'native') {
    throw new Error('The native insertion failed; no second clipboard write was attempted.');
  }
  await writeWebviewClipboard(text);
}
