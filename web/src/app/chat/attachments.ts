// Every way material reaches the composer ends here: files by path (picked, dropped by the
// system, captured) read with their ticket, files by content (pasted, dropped on the page),
// clipboard images and screenshots. Busy cards stand for files while they are read.
import { logFrontendDiagnostics, readClipboardFiles, readClipboardImage } from '../../bridge';
import { translate } from '../../i18n/translate';
import { fileTooLargeArgs, isFileTooLarge, lastSegment, tooLargeItem, type ContextItem } from '../../ingestion/contextItems';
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

  // Why something was not taken is told the same way whichever way it came: files over the size
  // limit and files past the attachment limit in one notice each, every other refusal as a card
  // with its reason (sending waits until the user removes it).
  function add(incoming: readonly ContextItem[], leftOut = 0): void {
    const tooLarge = incoming.filter((item) => item.kind === 'rejected' && item.tooLargeBytes !== undefined);
    if (tooLarge.length > 0) {
      const [size, limit] = fileTooLargeArgs((tooLarge[0] as { tooLargeBytes: number }).tooLargeBytes);
      notify({ key: 'file-too-large', place: 'chat', kind: 'error', text: String(translate('fileTooLarge')(size, limit)) });
    }
    const taken = incoming.filter((item) => !tooLarge.includes(item));
    const plan = taken.length > 0 ? planAddition(host.context(), taken, host.limit(), host.largeWarned()) : null;
    if (leftOut + (plan?.overLimit ?? 0) > 0) {
      notify({ key: 'attachment-limit', place: 'chat', kind: 'warn', text: String(translate('attachmentLimitReached')(host.limit())) });
    }
    if (!plan) return;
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

  const readFailed = (name: string, error: unknown): ContextItem => ({
    id: `ctx-app-${(busyCounter += 1)}`,
    kind: 'rejected',
    name,
    reason: String(translate('fileReadFailed')(name, error instanceof Error ? error.message : String(error))),
  });

  /** Files the back-end released with a read ticket; the first ones up to the attachment limit. */
  async function readPaths(paths: readonly string[], ticket: string): Promise<void> {
    const chosen = paths.slice(0, host.limit());
    if (chosen.length === 0) return;
    const reader = reading();
    const results = await whileBusy(chosen.map(lastSegment), () =>
      Promise.all(
        chosen.map((path) => reader.then(({ ingestPath }) => ingestPath(path, ticket)).catch((error: unknown) => readFailed(lastSegment(path), error))),
      ),
    );
    add(results, paths.length - chosen.length);
  }

  /** Files the page holds itself (paste, drop on the page, the file input). */
  async function readFiles(files: readonly File[]): Promise<void> {
    // Files over the size limit are refused before they are read.
    const tooLarge = files.filter((f) => isFileTooLarge(f.size)).map((f) => tooLargeItem(contentName(f), f.size));
    const fitting = files.filter((f) => !isFileTooLarge(f.size));
    const chosen = fitting.slice(0, host.limit());
    const named = chosen.map((file) => ({ file, name: contentName(file) }));
    let unread = 0;
    const reader = reading();
    const results = await whileBusy(
      named.map((n) => n.name),
      () =>
        Promise.all(
          named.map(async ({ file, name }) => {
            const item = await file
              .arrayBuffer()
              .then((buffer) => reader.then(({ ingestBytes }) => ingestBytes(name, new Uint8Array(buffer), file.size, file.type)))
              .catch((error: unknown) => readFailed(name, error));
            if (item.kind === 'rejected') unread += 1;
            return item;
          }),
        ),
    );
    add([...tooLarge, ...results], fitting.length - chosen.length);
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

  // A paste that brought nothing to attach says so: a busy card that only flashed told nothing.
  function nothingPasted(level: 'info' | 'warn', why: string): void {
    notify({ key: 'clipboard-nothing-readable', place: 'chat', kind: 'warn', text: text('clipboardNothingReadable') });
    void logFrontendDiagnostics(level, `paste: ${why}`).catch(() => {});
  }
  const failure = (error: unknown) => (error instanceof Error ? error.message : String(error));

  /**
   * What a paste named without giving it to the page, or a paste that gave nothing at all: files
   * copied in a file manager (read by path, as dropped ones are), else image data. A busy card
   * stands for an image once there is one, not for the question whether there is.
   */
  async function pasteFromClipboard(imageOnly: boolean): Promise<void> {
    try {
      const files = imageOnly ? null : await readClipboardFiles();
      if (files && files.paths.length > 0) return await readPaths(files.paths, files.ticket);
      const image = await readClipboardImage();
      if (!image) return nothingPasted('info', 'no readable clipboard files or image');
      await addImage('clipboard.png', `data:${image.mime};base64,${image.base64}`);
    } catch (error) {
      nothingPasted('warn', `clipboard read failed: ${failure(error)}`);
    }
  }

  return { add, readPaths, readFiles, addImage, pasteFromClipboard };
}

export type Attachments = ReturnType<typeof createAttachments>;

/** A pasted image without an extension is named after its MIME subtype. */
function contentName(file: File): string {
  const name = file.name || '';
  if (file.type.startsWith('image/') && !/\.[a-z0-9]+$/i.test(name)) return `clipboard.${file.type.slice('image/'.length).split(/[;+]/)[0]}`;
  return name || 'file';
}
