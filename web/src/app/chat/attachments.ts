// Every way material reaches the composer ends here: files by path (picked, dropped by the
// system, captured) read with their ticket, files by content (pasted, dropped on the page),
// clipboard images and screenshots. Busy cards stand for files while they are read.
import { logFrontendDiagnostics, readClipboardImage } from '../../bridge';
import { translate } from '../../i18n/translate';
import { fileTooLargeArgs, isFileTooLarge, lastSegment, type ContextItem } from '../../ingestion/contextItems';
import { notify } from '../../notices/store';
import { planAddition } from './rules';

export interface BusyFile {
  id: string;
  name: string;
}

export interface AttachmentHost {
  /** The composer's items now. */
  context(): ContextItem[];
  setContext(items: ContextItem[]): void;
  limit(): number;
  largeWarned(): boolean;
  setLargeWarned(): void;
  setBusy(update: (busy: BusyFile[]) => BusyFile[]): void;
}

const text = (key: string) => String(translate(key));

// The readers (decoders, image scaling, extraction) are needed once material arrives, not to open
// the window.
const reading = () => import('../../ingestion/ingest');

export function createAttachments(host: AttachmentHost) {
  let busyCounter = 0;

  function add(incoming: readonly ContextItem[]): void {
    if (incoming.length === 0) return;
    const plan = planAddition(host.context(), incoming, host.limit(), host.largeWarned());
    if (plan.duplicates) notify({ key: 'duplicate-file', place: 'chat', kind: 'warn', text: text('duplicateFile') });
    host.setContext(plan.items);
    if (plan.budgetReached) {
      notify({ key: 'image-budget', place: 'chat', kind: 'warn', text: text('imageBudgetReached') });
      return;
    }
    if (plan.largeContext) {
      host.setLargeWarned();
      notify({ key: 'large-context', place: 'chat', kind: 'warn', text: text('largeContextWarning') });
    }
  }

  async function whileBusy<T>(names: string[], work: () => Promise<T>): Promise<T> {
    const cards = names.map((name) => ({ id: `ctx-app-${(busyCounter += 1)}`, name }));
    const ids = new Set(cards.map((c) => c.id));
    host.setBusy((busy) => [...busy, ...cards]);
    try {
      return await work();
    } finally {
      host.setBusy((busy) => busy.filter((c) => !ids.has(c.id)));
    }
  }

  /** Files the back-end released with a read ticket; the first ones up to the attachment limit. */
  async function readPaths(paths: readonly string[], ticket: string): Promise<void> {
    const chosen = paths.slice(0, host.limit());
    if (chosen.length === 0) return;
    const reader = reading();
    const results = await whileBusy(chosen.map(lastSegment), () =>
      Promise.all(
        chosen.map((path) =>
          reader.then(({ ingestPath }) => ingestPath(path, ticket)).catch(
            (error: unknown): ContextItem => ({
              id: `ctx-read-${path}`,
              kind: 'rejected',
              name: lastSegment(path),
              reason: String(translate('fileReadFailed')(lastSegment(path), error instanceof Error ? error.message : String(error))),
            }),
          ),
        ),
      ),
    );
    if (results.every((item) => item.kind === 'rejected')) return;
    add(results);
  }

  /** Files the page holds itself (paste, drop on the page, the file input). */
  async function readFiles(files: readonly File[]): Promise<void> {
    const tooLarge = files.filter((f) => isFileTooLarge(f.size));
    if (tooLarge.length > 0) {
      const [size, limit] = fileTooLargeArgs(tooLarge[0]!.size);
      notify({ key: 'file-too-large', place: 'chat', kind: 'error', text: String(translate('fileTooLarge')(size, limit)) });
    }
    const chosen = files.filter((f) => !isFileTooLarge(f.size)).slice(0, host.limit());
    if (chosen.length === 0) return;
    const named = chosen.map((file) => ({ file, name: contentName(file) }));
    let unread = 0;
    const reader = reading();
    const results = await whileBusy(
      named.map((n) => n.name),
      () =>
        Promise.all(
          named.map(async ({ file, name }) => {
            const bytes = new Uint8Array(await file.arrayBuffer());
            const item = await reader.then(({ ingestBytes }) => ingestBytes(name, bytes, file.size, file.type)).catch(
              (error: unknown): ContextItem => ({
                id: `ctx-read-${name}`,
                kind: 'rejected',
                name,
                reason: error instanceof Error ? error.message : String(error),
              }),
            );
            if (item.kind === 'rejected') unread += 1;
            return item;
          }),
        ),
    );
    add(results);
    if (unread > 0) void logFrontendDiagnostics('warn', `paste/drop: ${unread} Datei(en) konnten nicht gelesen werden`).catch(() => {});
  }

  /** An image under a fixed name from a data URL (or its loader), with a busy card while it loads. */
  async function addImage(name: string, source: string | (() => Promise<string>)): Promise<void> {
    const item = await whileBusy([name], async () => {
      const [{ imageFromDataUrl }, dataUrl] = await Promise.all([reading(), typeof source === 'string' ? source : source()]);
      return imageFromDataUrl(dataUrl, name);
    });
    add([item]);
  }

  /** Image data on the clipboard without files; a missing image and failures are only logged. */
  async function pasteClipboardImage(): Promise<void> {
    try {
      const image = await whileBusy(['clipboard.png'], () => readClipboardImage());
      if (!image) {
        void logFrontendDiagnostics('info', 'paste: no clipboard image').catch(() => {});
        return;
      }
      await addImage('clipboard.png', `data:${image.mime};base64,${image.base64}`);
    } catch (error) {
      void logFrontendDiagnostics('warn', `paste: clipboard image failed: ${error instanceof Error ? error.message : String(error)}`).catch(() => {});
    }
  }

  return { add, readPaths, readFiles, addImage, pasteClipboardImage };
}

export type Attachments = ReturnType<typeof createAttachments>;

/** A pasted image without an extension is named after its MIME subtype. */
function contentName(file: File): string {
  const name = file.name || '';
  if (file.type.startsWith('image/') && !/\.[a-z0-9]+$/i.test(name)) return `clipboard.${file.type.slice('image/'.length).split(/[;+]/)[0]}`;
  return name || 'file';
}
