// Copying a stored chat from the history: its visible path as Markdown, with the session's title
// and the attachments read back from the store.
import { loadSession, writeClipboardText } from '../../../bridge';
import { exportChatMarkdown } from '../../../chat/chatExport';
import { fromStoredMessages, reloadAttachments, type StoredMessage } from '../../../chat/storedMessages';

interface LoadedSession {
  summary?: { title?: unknown };
  messages?: StoredMessage[];
  visiblePath?: string[];
}

/** Rejects when the session is gone or the clipboard refuses the text. */
export async function copySessionMarkdown(id: string, fallbackTitle: string): Promise<void> {
  const loaded = (await loadSession(id)) as LoadedSession | null;
  if (!loaded) throw new Error(`session ${id} not found`);
  const messages = fromStoredMessages(loaded.messages ?? []);
  const byId = new Map(messages.map((m) => [m.id, m]));
  const visible = (loaded.visiblePath ?? []).flatMap((mid) => byId.get(mid) ?? []);
  await reloadAttachments(visible, () => false);
  const title = typeof loaded.summary?.title === 'string' ? loaded.summary.title : fallbackTitle;
  await writeClipboardText(exportChatMarkdown(new Date(), [], visible, title).markdown);
}
