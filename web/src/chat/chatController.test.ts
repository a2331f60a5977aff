// @vitest-environment node
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { until, useEngineHost, useFakeClock, useLoopback } from '../../test-support/harness';
import { gate, json, sse, streamReply, type Piece } from '../../test-support/loopback';
import { TEST_SECRETS } from '../../test-support/secrets';
import { SessionScripts } from '../../test-support/sessionScripts';
import { REFUSAL_RETRY_LATER } from '../bridge/host';
import { RETRY_FIRST_MS } from '../bridge/laterWrites';
import { createHeadlessRun } from '../pill/headlessRun';
import { chatEvents, startProviderServer, startServiceServer } from '../../test-support/servers';
import { catalogStore } from '../engine/managedCatalog';
import { serviceLimitsStore } from '../engine/serviceLimits';
import { markServiceOk, markServiceUnreachable, serviceState } from '../engine/serviceState';
import { EN } from '../i18n/tables';
import type { ContextItem } from '../ingestion/contextItems';
import { getNotices, resetNoticesForTests } from '../notices/store';
import { defaultSettings, type AppSettings } from '../settings/defaults';
import { createChatController, type ChatController, type ManagedAccess } from './chatController';
import type { ChatMessage } from './chatMessage';

const serviceAddress = vi.hoisted(() => ({ value: '' }));
vi.mock('../engine/serviceBase', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../engine/serviceBase')>()),
  serviceBaseUrl: () => serviceAddress.value,
}));

const { backend } = useEngineHost();
useFakeClock();
const provider = useLoopback(() => startProviderServer());
const service = useLoopback(() => startServiceServer());

let store: SessionScripts;
const controllers: ChatController[] = [];

beforeAll(async () => {
  serviceAddress.value = service().baseUrl;
  await catalogStore.refreshCatalog(service().baseUrl);
  // The controller loads its request and title code on the first question. Loaded here, that
  // import answers at once, and a test's event-loop turns do not race the module's transform.
  await Promise.all([import('../engine/chatStream'), import('../engine/titles')]);
});

beforeEach(() => {
  store = new SessionScripts(backend);
  backend.answer('get_provider_api_key', TEST_SECRETS.providerKey).answer('get_api_key', null);
  resetNoticesForTests();
});

afterEach(async () => {
  for (const c of controllers.splice(0)) {
    c.stop();
    await c.whenArchived;
    c.dispose();
  }
});

function ownKeySettings(change: (s: AppSettings) => void = () => {}): AppSettings {
  const settings = defaultSettings();
  settings.providers = [{ id: 'p1', preset: 'openai', name: 'Test', baseUrl: provider().baseUrl, enabled: true, keyPresent: true, cachedModels: [] }];
  settings.modelSlots.quick = { id: 'quick', provider: 'p1', model: 'test-model', reasoningEffort: 'high' };
  // Titles have their own tests below; elsewhere they would take the provider's replies.
  (settings.advanced as { generateTitles: boolean }).generateTitles = false;
  change(settings);
  return settings;
}

function managedSettings(): AppSettings {
  return ownKeySettings((s) => {
    s.modelSlots.quick = { id: 'quick', provider: 'ruvadi', model: 'ruva-quick', reasoningEffort: '' };
  });
}

const access: ManagedAccess = { getAccessToken: async () => TEST_SECRETS.accessToken, requestRefresh: async () => TEST_SECRETS.accessToken };

function controller(settings: AppSettings = ownKeySettings()): ChatController {
  const c = createChatController({ settings, access });
  controllers.push(c);
  return c;
}

const idle = (c: ChatController) => until(() => !c.getState().generationRunning, 'the run to end');
const answerWith = (...pieces: Piece[]) => provider().next('POST', '/chat/completions', streamReply(pieces));
const answerText = (text: string) => answerWith(sse(chatEvents({ content: [text] })));
/** Lets the fake clock run a second at a time until `done` (a refusal reaches its timer only after some turns). */
async function passTime(done: () => boolean): Promise<void> {
  for (let second = 0; second < 60 && !done(); second += 1) await vi.advanceTimersByTimeAsync(1_000);
  expect(done()).toBe(true);
}
const noticeTexts = () => getNotices().map((n) => `${n.key}: ${n.text}`);
const shown = (c: ChatController) => c.getState().messages.map((m) => `${m.role}:${m.content}`);

async function ask(c: ChatController, text: string, reply: string): Promise<void> {
  answerText(reply);
  expect(c.send(text)).toBe(true);
  await idle(c);
  await c.whenPersisted;
}

const fileItem = (text = 'Inhalt der Datei'): ContextItem => ({ id: 'ctx-f', kind: 'file', name: 'notes.txt', size: text.length, text, truncated: false });

describe('send', () => {
  it('refuses blank text without context and a second question while one streams', async () => {
    const c = controller();
    expect(c.send('   ')).toBe(false);
    const held = gate();
    provider().next('POST', '/chat/completions', { ...streamReply(sse(chatEvents({ content: ['A'] }))), holdHead: held });
    expect(c.send('Erste')).toBe(true);
    await until(() => c.getState().streaming, 'streaming');
    expect(c.send('Zweite')).toBe(false);
    held.release();
    await idle(c);
    expect(shown(c)).toEqual(['user:Erste', 'assistant:A']);
  });

  it('sends an empty question with an attachment, the file going along as a block', async () => {
    const c = controller();
    const before = provider().requests.length;
    answerText('Gelesen.');
    expect(c.send('  ', {}, [fileItem()])).toBe(true);
    await idle(c);
    const body = provider().requests[before]!.json<{ messages: { role: string; content: string }[] }>();
    expect(body.messages.at(-1)!.content).toContain('Inhalt der Datei');
    expect(c.getState().messages[0]).toMatchObject({ role: 'user', content: '' });
  });

  it.each<[string, ContextItem]>([
    ['a blocked file type', { id: 'ctx-1', kind: 'rejected', name: 'setup.exe', reason: 'Executable files are not supported.' }],
    ['an unreadable file', { id: 'ctx-2', kind: 'rejected', name: 'broken.docx', reason: 'The file could not be read.' }],
  ])('names %s with its own reason and sends nothing', (_name, item) => {
    const c = controller();
    const before = provider().requests.length;
    expect(c.send('Was steht da?', {}, [fileItem(), item])).toBe(false);
    expect(noticeTexts()).toEqual([`chat-context-rejected: ${(item as { name: string }).name}: ${(item as { reason: string }).reason}`]);
    expect(c.getState().messages).toEqual([]);
    expect(provider().requests.length).toBe(before);
  });

  it('stops blocked without a key, with the error on an assistant message and nothing written', async () => {
    backend.answer('get_provider_api_key', () => {
      throw new Error('credential store locked');
    });
    const c = controller();
    c.send('Hallo');
    await idle(c);
    await c.whenPersisted;
    expect(c.getState().blockedError).toEqual({ message: EN.noApiKey, retryable: false, blocked: true });
    expect(c.getState().messages.at(-1)).toMatchObject({ role: 'assistant', content: '', error: { blocked: true } });
    // Only the first question, written when it was asked.
    expect(store.written.map((w) => w.ids.length)).toEqual([1]);
  });
});

describe('branches', () => {
  it('regenerating twice gives three variants; variant 0 brings back its tail and writes only the view', async () => {
    const c = controller();
    await ask(c, 'Frage 1', 'Antwort A');
    await ask(c, 'Frage 2', 'Antwort B');
    const firstAnswer = c.getState().messages[1]!.id;
    answerText('Antwort A2');
    c.regenerateAnswer(firstAnswer);
    await idle(c);
    answerText('Antwort A3');
    c.regenerateAnswer(c.getState().messages[1]!.id);
    await idle(c);
    await c.whenPersisted;
    expect(shown(c)).toEqual(['user:Frage 1', 'assistant:Antwort A3']);
    expect(Object.values(c.getState().variants)).toEqual([{ index: 2, count: 3 }]);

    const turns = backend.callsOf('persist_session_turn').length;
    c.selectVariant(firstAnswer, 0);
    await c.whenPersisted;
    expect(shown(c)).toEqual(['user:Frage 1', 'assistant:Antwort A', 'user:Frage 2', 'assistant:Antwort B']);
    expect(Object.values(c.getState().variants)).toEqual([{ index: 0, count: 3 }]);
    expect(backend.callsOf('persist_session_turn').length).toBe(turns);
    const view = backend.callsOf('persist_session_view').at(-1)!.args.request as { visiblePath: string[]; branches: { selectedIndex: number }[] };
    expect(view.visiblePath).toEqual(c.getState().messages.map((m) => m.id));
    expect(view.branches.map((b) => b.selectedIndex)).toEqual([0]);
  });

  it('editing the first of three questions keeps the two later turns as the old variant tail', async () => {
    const c = controller();
    for (const n of [1, 2, 3]) await ask(c, `Frage ${n}`, `Antwort ${n}`);
    const [q1, , q2, , q3] = c.getState().messages;
    answerText('Neue Antwort');
    c.editUserMessage(q1!.id, 'Frage 1 neu');
    await idle(c);
    await c.whenPersisted;
    expect(shown(c)).toEqual(['user:Frage 1 neu', 'assistant:Neue Antwort']);
    const branches = store.sessions.get(c.getState().sessionId)!.branches as { branchId: string; alternatives: { messageId: string; tailIds: string[] }[] }[];
    expect(branches).toHaveLength(1);
    expect(branches[0]!.branchId).toBe(q1!.id);
    const [old, edited] = branches[0]!.alternatives;
    expect(old!.tailIds.filter((id) => id === q2!.id || id === q3!.id)).toEqual([q2!.id, q3!.id]);
    expect(old!.tailIds).toHaveLength(5);
    expect(edited!.tailIds).toHaveLength(1);
    c.selectVariant(q1!.id, 0);
    expect(c.getState().variants).toEqual({ [q1!.id]: { index: 0, count: 2 } });
    expect(shown(c)).toEqual(['user:Frage 1', 'assistant:Antwort 1', 'user:Frage 2', 'assistant:Antwort 2', 'user:Frage 3', 'assistant:Antwort 3']);
  });
});

describe('Send again', () => {
  const fail = () => provider().next('POST', '/chat/completions', json(500, { error: { message: 'boom' } }));
  const roles = (request: { json<T>(): T }) => request.json<{ messages: { role: string }[] }>().messages.map((m) => m.role);

  it('asks the last failed question once more; an earlier failed turn goes along as an empty answer and stays stored', async () => {
    const c = controller();
    for (const question of ['Frage 1', 'Frage 2']) {
      fail();
      c.send(question);
      await idle(c);
    }
    const before = provider().requests.length;
    answerText('Antwort');
    c.retry();
    await idle(c);
    await c.whenPersisted;
    expect(roles(provider().requests[before]!)).toEqual(['system', 'user', 'assistant', 'user']);
    expect(shown(c)).toEqual(['user:Frage 1', 'assistant:', 'user:Frage 2', 'assistant:Antwort']);
    expect(c.getState().messages[1]!.error?.message).toBe(EN.serverError);
    expect(store.sessions.get(c.getState().sessionId)!.visiblePath).toEqual(c.getState().messages.map((m) => m.id));
  });

  it('does nothing once a later question was answered', async () => {
    const c = controller();
    fail();
    c.send('Frage 1');
    await idle(c);
    await ask(c, 'Frage 2', 'Antwort 2');
    const before = provider().requests.length;
    c.retry();
    await idle(c);
    expect(provider().requests.length).toBe(before);
    expect(shown(c)).toEqual(['user:Frage 1', 'assistant:', 'user:Frage 2', 'assistant:Antwort 2']);
  });

  it('puts the new answer in the place of a failed regenerated variant', async () => {
    const c = controller();
    await ask(c, 'Frage', 'Antwort A');
    const first = c.getState().messages[1]!.id;
    fail();
    c.regenerateAnswer(first);
    await idle(c);
    answerText('Antwort B');
    c.retry();
    await idle(c);
    await c.whenPersisted;
    expect(shown(c)).toEqual(['user:Frage', 'assistant:Antwort B']);
    expect(c.getState().variants).toEqual({ [first]: { index: 1, count: 2 } });
    const stored = store.sessions.get(c.getState().sessionId)!.branches as { alternatives: { messageId: string }[] }[];
    expect(stored.map((b) => b.alternatives.map((a) => a.messageId))).toEqual([[first, c.getState().messages[1]!.id]]);
    c.selectVariant(first, 0);
    expect(shown(c)).toEqual(['user:Frage', 'assistant:Antwort A']);
  });
});

describe('running and writing', () => {
  it('writes the first question while the server still holds the answer; a stop keeps the text and writes nothing more', async () => {
    const c = controller();
    const turns = backend.callsOf('persist_session_turn').length;
    const body = gate();
    answerWith(sse(chatEvents({ content: ['Teil'] }), { done: false }), body, sse([], { done: true }));
    c.send('Erzähl');
    await c.whenPersisted;
    expect(store.idsOf(c.getState().sessionId)).toEqual([c.getState().messages[0]!.id]);
    await until(() => c.getState().streamingContent === 'Teil', 'the first piece');
    c.stop();
    body.release();
    await c.whenPersisted;
    expect(c.getState().messages[1]).toMatchObject({ role: 'assistant', content: 'Teil' });
    expect(c.getState().messages[1]!.error).toBeUndefined();
    expect(c.getState().streaming).toBe(false);
    expect(backend.callsOf('persist_session_turn').length - turns).toBe(1);
  });

  it('stops the running answer when the signed-in session changes; whenAnswer then gives nothing', async () => {
    let changed = () => {};
    const c = createChatController({
      settings: ownKeySettings(),
      access: { ...access, onSessionChanged: (listener) => ((changed = listener), () => {}) },
    });
    controllers.push(c);
    answerWith(sse(chatEvents({ content: ['Anfang'] }), { done: false }), gate());
    c.send('Frage');
    await until(() => c.getState().streamingContent === 'Anfang', 'the first piece');
    changed();
    expect(await c.whenAnswer).toBeUndefined();
    expect(c.getState()).toMatchObject({ streaming: false, generationRunning: false, chatStatus: null });
    expect(c.getState().messages[1]).toMatchObject({ content: 'Anfang' });
  });

  it('does not write a failed first answer without text', async () => {
    const c = controller();
    provider().next('POST', '/chat/completions', json(500, { error: { message: 'boom' } }));
    c.send('Hallo');
    await idle(c);
    await c.whenPersisted;
    expect(c.getState().messages[1]!.error).toMatchObject({ message: EN.serverError, retryable: true });
    expect(store.idsOf(c.getState().sessionId)).toEqual([c.getState().messages[0]!.id]);
  });

  it('shows a stream without text as a failed answer to send again, and does not write it', async () => {
    const c = controller();
    answerWith('data: [DONE]\n\n');
    c.send('Hallo');
    await idle(c);
    await c.whenPersisted;
    expect(c.getState().messages[1]).toMatchObject({ content: '', error: { message: EN.providerNoAnswer, retryable: true, code: 'empty_answer' } });
    expect(store.idsOf(c.getState().sessionId)).toEqual([c.getState().messages[0]!.id]);
  });

  // Every kind of refusal the store gives: what can pass later goes again until it is taken, the
  // rest is given up; either way it is told once and every later turn is written.
  it.each<[string, string, string | undefined, 'retried' | 'given up']>([
    ['a full disk', 'database or disk is full', REFUSAL_RETRY_LATER, 'retried'],
    ['a database another program holds', 'database is locked', REFUSAL_RETRY_LATER, 'retried'],
    ['an I/O error', 'disk I/O error', REFUSAL_RETRY_LATER, 'retried'],
    ['a read-only database file', 'attempt to write a readonly database', REFUSAL_RETRY_LATER, 'retried'],
    ['its size', 'Session turn payload exceeds 2 MB limit.', undefined, 'given up'],
    ['a message it cannot read', 'malformed message: not JSON', undefined, 'given up'],
    ['an argument it cannot read', 'invalid args `request` for command `persist_session_turn`: field `slot`: invalid type', undefined, 'given up'],
    ['an id it does not take', 'Invalid session id.', undefined, 'given up'],
    ['a constraint of the database', 'UNIQUE constraint failed: messages.session_id, messages.id', undefined, 'given up'],
    ['a database broken for this run', 'Session database mutex poisoned.', undefined, 'given up'],
    ['the window gate', 'Fenster "x" darf diesen Befehl nicht aufrufen.', undefined, 'given up'],
  ])('a write refused for %s is %s once, and the later turns are written', async (_name, refusal, code, outcome) => {
    const c = controller();
    const before = backend.callsOf('persist_session_turn').length;
    if (code) backend.refuseForNow('persist_session_turn', 1, refusal);
    else backend.fail('persist_session_turn', refusal, code);
    answerText('Antwort');
    c.send('Frage');
    await idle(c);
    if (code) await passTime(() => backend.callsOf('persist_session_turn').length > before + 2);
    await c.whenPersisted;
    expect(noticeTexts()).toEqual([`history-save: ${EN.historySaveFailed}`]);
    if (!code) store = new SessionScripts(backend);
    await ask(c, 'Noch eine', 'Gern');
    await ask(c, 'Und noch', 'Bitte');
    const all = c.getState().messages.map((m) => m.id);
    expect(store.idsOf(c.getState().sessionId)).toEqual(outcome === 'retried' ? all : all.slice(2));
    // A refusal for good is never sent again.
    expect(store.written.map((w) => w.ids)).toEqual(outcome === 'retried' ? [all.slice(0, 1), all.slice(1, 2), all.slice(2, 4), all.slice(4)] : [all.slice(2, 4), all.slice(4)]);
    expect(getNotices()).toHaveLength(1);
  });

  // 2.4 MB of emoji: a cut by UTF-16 unit or by byte would leave half a character.
  it('goes on saving a chat after an answer too large for the store: a shortened copy with a mark, one notice', async () => {
    const c = controller();
    const huge = `Anfang ${'\u{1F600}'.repeat(600_000)} Ende`;
    await ask(c, 'Viel', huge);
    await ask(c, 'Noch eins', 'Kurz');
    await ask(c, 'Und noch eins', 'Auch kurz');
    const id = c.getState().sessionId;
    expect(store.idsOf(id)).toEqual(c.getState().messages.map((m) => m.id));
    expect(noticeTexts()).toEqual([`history-save-shortened: ${EN.historySaveShortened}`]);
    const kept = String(store.sessions.get(id)!.messages.get(c.getState().messages[1]!.id)!.content);
    expect(kept.endsWith(`\n\n${EN.historyShortenedMark}`)).toBe(true);
    const cut = kept.slice(0, -`\n\n${EN.historyShortenedMark}`.length);
    expect(cut.length).toBeGreaterThan(1_000_000);
    expect(huge.startsWith(cut)).toBe(true);
    expect(cut).not.toMatch(/[\uD800-\uDBFF]$/);
    // The window keeps the whole answer.
    expect(c.getState().messages[1]!.content).toBe(huge);
  });

  // Whatever makes a turn too large for the store: each row's first question or answer alone would
  // be refused, and with it every later write of the chat.
  // A log line of empty values and escaped quotes: four bytes a quote once stored.
  const LOG = String.raw`{"k":"","v":"\"\"","w":["","",""]}` + '\n';
  const pasted = (i: number): ContextItem => ({ id: `ctx-${i}`, kind: 'text', source: 'Clipboard', text: `${i}: ${LOG.repeat(5_000)}`.slice(0, 161_000), truncated: false });
  const svg = (i: number): ContextItem => ({ id: `ctx-s${i}`, kind: 'image', name: `chart-${i}.svg`, dataUrl: 'data:image/png;base64,iVBORw0KGgo=', size: 10, text: `<svg>${'<g a="" b="" c=""/>'.repeat(8_400)}</svg>`, textTruncated: false });
  // Sent as its text, so that the provider's requests stay small; stored, the picture is too large.
  const hugeImage: ContextItem = { id: 'ctx-big', kind: 'image', name: 'scan.png', dataUrl: `data:image/png;base64,${'A'.repeat(8_388_612)}`, size: 6_291_459, text: 'gescannt', sendAsText: true };
  const marked = (text: string) => text.endsWith(`\n\n${EN.historyShortenedMark}`);
  type Stored = Record<string, string>;
  const contextOf = (m: Stored) => JSON.parse(m.contextJson!) as Record<string, unknown>[];
  it.each<[string, { question: string; context?: ContextItem[]; answer?: string }, (question: Stored, answer: Stored) => void]>([
    ['five pasted JSON logs, their quotes escaped again in the stored turn', { question: 'Was steht in den Logs?', context: [1, 2, 3, 4, 5].map(pasted) }, (q) => {
      const texts = contextOf(q).map((item) => String(item.text));
      expect(texts.some(marked)).toBe(true);
      texts.forEach((text, i) => expect(pasted(i + 1).kind === 'text' && (pasted(i + 1) as { text: string }).text.startsWith(marked(text) ? text.slice(0, -EN.historyShortenedMark.length - 2) : text)).toBe(true));
    }],
    ['the sources of eight SVG images', { question: 'Vergleiche', context: [1, 2, 3, 4, 5, 6, 7, 8].map(svg) }, (q) => {
      expect(contextOf(q).some((item) => marked(String(item.text)))).toBe(true);
      expect(contextOf(q).map((item) => item.attachmentSha256)).toEqual(Array(8).fill(expect.stringMatching(/^[0-9a-f]{64}$/)));
    }],
    ['an image over the Base64 limit of one attachment', { question: 'Sieh', context: [hugeImage] }, (q) => {
      expect(contextOf(q)).toEqual([{ id: 'ctx-big', kind: 'rejected', name: 'scan.png', reason: EN.historyAttachmentNotSaved }]);
    }],
  ])('goes on saving a chat after %s: shortened with a mark or left out with a note, one notice', async (_name, first, check) => {
    const c = controller();
    answerText(first.answer ?? 'Gelesen.');
    expect(c.send(first.question, {}, first.context)).toBe(true);
    await idle(c);
    await c.whenPersisted;
    await ask(c, 'Und weiter?', 'Kurz');
    await ask(c, 'Und noch?', 'Auch kurz');
    const id = c.getState().sessionId;
    expect(store.idsOf(id)).toEqual(c.getState().messages.map((m) => m.id));
    expect(store.idsOf(id)).toHaveLength(6);
    expect(noticeTexts()).toEqual([`history-save-shortened: ${EN.historySaveShortened}`]);
    const [question, answer] = c.getState().messages.map((m) => store.sessions.get(id)!.messages.get(m.id) as Stored);
    check(question!, answer!);
    // The window keeps everything as it was.
    if (first.context) expect(c.getState().messages[0]!.context).toEqual(first.context);
  });

  it('writes messages that together are too large for one write whole, in several writes', async () => {
    const c = controller();
    await ask(c, 'a'.repeat(1_100_000), 'b'.repeat(1_100_000));
    const id = c.getState().sessionId;
    expect(store.idsOf(id)).toEqual(c.getState().messages.map((m) => m.id));
    expect(store.written.length).toBeGreaterThan(1);
    for (const m of c.getState().messages) expect(store.sessions.get(id)!.messages.get(m.id)!.content).toBe(m.content);
    expect(noticeTexts()).toEqual([]);
  });

  it('keeps a failing disk apart: the write waits, is told, and goes again with the attachment', async () => {
    const c = controller();
    const before = backend.callsOf('store_attachment').length;
    backend.refuseForNow('store_attachment', 1, 'No space left on device');
    answerText('Gelesen.');
    c.send('Lies', {}, [fileItem('Inhalt')]);
    await idle(c);
    await until(() => noticeTexts().length > 0, 'the notice');
    expect(noticeTexts()).toEqual([`history-save: ${EN.historySaveFailed}`]);
    expect(store.sessions.size).toBe(0);
    await passTime(() => backend.callsOf('store_attachment').length > before + 1);
    await ask(c, 'Und?', 'Gut');
    const id = c.getState().sessionId;
    expect(store.idsOf(id)).toEqual(c.getState().messages.map((m) => m.id));
    const question = store.sessions.get(id)!.messages.get(c.getState().messages[0]!.id) as Stored;
    expect(contextOf(question)).toEqual([expect.objectContaining({ kind: 'file', attachmentSha256: expect.stringMatching(/^[0-9a-f]{64}$/) })]);
  });

  // The title's cut at 77 characters would split the emoji; a lone half is refused with the whole write.
  it('writes a chat whose provisional title is cut beside an emoji, and the next chat after it', async () => {
    const c = controller();
    await ask(c, `${'a'.repeat(76)}\u{1F600} und noch etwas mehr Text`, 'Antwort');
    const first = c.getState().sessionId;
    expect(store.sessions.get(first)?.title).toBe(`${'a'.repeat(76)}\u{1F600}…`);
    c.reset();
    await ask(c, 'Danach', 'Gern');
    expect(noticeTexts()).toEqual([]);
    expect(store.idsOf(c.getState().sessionId)).toEqual(c.getState().messages.map((m) => m.id));
  });

  it('resolves writes in issue order while the first is delayed', async () => {
    const c = controller();
    const release = store.hold();
    answerText('Antwort');
    c.send('Frage');
    await idle(c);
    expect(store.written).toEqual([]);
    release();
    await c.whenPersisted;
    const [question, reply] = c.getState().messages;
    expect(store.written.map((w) => w.ids)).toEqual([[question!.id], [reply!.id]]);
  });

  it('keeps and writes the partial answer on a time-out', async () => {
    const c = controller(ownKeySettings((s) => (s.advanced.requestTimeoutSeconds = 5)));
    answerWith(sse(chatEvents({ content: ['Halb'] }), { done: false }), gate());
    c.send('Lang');
    await until(() => c.getState().streamingContent === 'Halb', 'the first piece');
    // The shortest time-out is 10 s, not the configured 5 s.
    vi.advanceTimersByTime(9_999);
    expect(c.getState().streaming).toBe(true);
    vi.advanceTimersByTime(1);
    await idle(c);
    await c.whenPersisted;
    const reply = c.getState().messages[1]!;
    expect(reply).toMatchObject({ content: 'Halb', error: { message: EN.requestTimedOut, retryable: true } });
    expect(store.idsOf(c.getState().sessionId)).toContain(reply.id);
  });

  it('shows at most five updates after the first for 1,000 pieces within 200 ms', async () => {
    const c = controller();
    const gates = Array.from({ length: 10 }, () => gate());
    const pieces: Piece[] = [sse([chatEvents({})[0]!], { done: false })];
    for (let i = 0; i < 10; i += 1) {
      pieces.push(gates[i]!, sse(Array.from({ length: 100 }, () => chatEvents({ content: ['x'] })[1]!), { done: false }));
    }
    pieces.push(sse([], { done: true }));
    answerWith(...pieces);
    const updates: string[] = [];
    c.subscribe(() => {
      const live = c.getState().streamingContent;
      if (live !== '' && live !== updates.at(-1)) updates.push(live);
    });
    c.send('Viel');
    await until(() => c.getState().streaming, 'streaming');
    for (let i = 0; i < 10; i += 1) {
      gates[i]!.release();
      await until(() => provider().requests.length > 0, 'the request');
      for (let turn = 0; turn < 50; turn += 1) await Promise.resolve();
      await new Promise((resolve) => setImmediate(resolve));
      vi.advanceTimersByTime(20);
    }
    await idle(c);
    expect(updates[0]).toBe('x');
    expect(updates.length - 1).toBeLessThanOrEqual(5);
    expect(updates.length).toBeGreaterThan(1);
    expect(c.getState().messages[1]!.content).toBe('x'.repeat(1000));
  });
});

// A locked or full database, or an I/O error: the write goes again after a growing delay with
// nothing else sent, is told once, and is stored when the store takes it.
describe('a write the store takes only later', () => {
  const REFUSALS = 3;
  const attempts = (command: string) => backend.callsOf(command).length;

  async function waitOut(command: string, before: number): Promise<void> {
    for (let n = 1; n <= REFUSALS; n += 1) {
      await until(() => attempts(command) === before + n, `attempt ${n}`);
      await passTime(() => attempts(command) > before + n);
    }
  }

  // `before`: the attempts of the command before the one refused.
  type Path = (command: string) => Promise<{ before: number; stored: () => boolean; after?: () => Promise<void> }>;
  const lastTurn: Path = async (command) => {
    const c = controller();
    await ask(c, 'Frage', 'Antwort');
    backend.refuseForNow(command, REFUSALS);
    const before = attempts(command);
    answerText('Letzte Antwort');
    c.send('Letzte Frage');
    await idle(c);
    return { before, stored: () => store.idsOf(c.getState().sessionId).length === 4 };
  };
  const viewSwitch: Path = async (command) => {
    const c = controller();
    await ask(c, 'Frage', 'Antwort A');
    const branch = c.getState().messages[1]!.id;
    answerText('Antwort B');
    c.regenerateAnswer(branch);
    await idle(c);
    await c.whenPersisted;
    backend.refuseForNow(command, REFUSALS);
    const before = attempts(command);
    c.selectVariant(branch, 0);
    const path = c.getState().messages.map((m) => m.id);
    return { before, stored: () => JSON.stringify(store.sessions.get(c.getState().sessionId)!.visiblePath) === JSON.stringify(path) };
  };
  const textAction: Path = async (command) => {
    backend.answer('get_auth_session', null).answer('take_pending_deep_links', []).answer('apply_text', 'inserted');
    const c = controller();
    const run = createHeadlessRun({ chip: 'improve', settings: ownKeySettings(), capture: Promise.resolve({ kind: 'text', text: 'make it better' }), controller: c });
    backend.refuseForNow(command, REFUSALS);
    const before = attempts(command);
    answerText('Better.');
    run.start();
    return {
      before,
      stored: () => store.idsOf(c.getState().sessionId).length === 2,
      // The pill ends once the turn is stored, with no notification of a failed save.
      after: async () => {
        await until(() => backend.callsOf('headless_complete').length > 0, 'the pill closed');
        expect(backend.callsOf('headless_complete').map((call) => call.args)).toEqual([{}]);
      },
    };
  };

  // writes: how many the path sends (the text action's question and its answer).
  it.each<[string, string, Path, number]>([
    ["a chat's last turn", 'persist_session_turn', lastTurn, 1],
    ['a switch between variants', 'persist_session_view', viewSwitch, 1],
    ["the text action's turn", 'persist_session_turn', textAction, 2],
  ])('%s is sent again until the store takes it, told once', async (_name, command, path, writes) => {
    const { before, stored, after } = await path(command);
    await waitOut(command, before);
    await until(stored, 'the write stored');
    expect(noticeTexts()).toEqual([`history-save: ${EN.historySaveFailed}`]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(attempts(command)).toBe(before + REFUSALS + writes);
    await after?.();
  });

  it('keeps the order of the window: a later turn waits behind one the store refused for now', async () => {
    const first = controller();
    const before = attempts('persist_session_turn');
    backend.refuseForNow('persist_session_turn', 1);
    answerText('Erste Antwort');
    first.send('Erste');
    await idle(first);
    await until(() => attempts('persist_session_turn') === before + 1, 'the refused turn');
    // A second chat of the same window (the pill's next text action, say) answers meanwhile.
    const second = controller();
    answerText('Zweite Antwort');
    second.send('Zweite');
    await idle(second);
    await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS - 1);
    expect(attempts('persist_session_turn')).toBe(before + 1);
    await passTime(() => attempts('persist_session_turn') > before + 1);
    await second.whenPersisted;
    const [one, two] = [first.getState().sessionId, second.getState().sessionId];
    expect(store.written.map((w) => w.sessionId)).toEqual([one, one, two, two]);
  });
});

describe('the managed service', () => {
  it.each<[string, number, string]>([
    ['input_too_large', 413, EN.chatInputTooLarge],
    ['body_too_large', 413, EN.chatError_body_too_large],
    ['request_too_large', 413, EN.chatError_request_too_large],
  ])('takes a chip question back on %s, restoring what was typed', async (code, status, notice) => {
    const c = controller(managedSettings());
    service().next('POST', '/chat/completions', json(status, { error: { code, message: 'too large' } }));
    const source: ContextItem = { id: 'ctx-t', kind: 'text', source: 'Selection', text: 'Der Text', truncated: false };
    c.send('Bitte erklären  Kurz bitte', { action: 'explain', displayContent: '  Kurz bitte ' }, [source]);
    await idle(c);
    const state = c.getState();
    expect(state.messages).toEqual([]);
    expect(state.context).toEqual([source]);
    expect(state.draftRestore?.text).toBe('Kurz bitte');
    expect(noticeTexts()).toEqual([`chat-input-too-large: ${notice}`]);
  });

  it('leaves the service down after a refusal of its own, and up after a coded refusal of the service', async () => {
    const c = controller(managedSettings());
    service().next('GET', '/capabilities', json(200, { max_file_bytes: 1024, max_body_bytes: 20_000 }));
    await serviceLimitsStore.refreshServiceLimits(service().baseUrl);
    try {
      markServiceUnreachable();
      const before = service().requests.length;
      c.send('x'.repeat(30_000));
      await idle(c);
      expect(service().requests.length).toBe(before);
      expect(noticeTexts()).toEqual([`chat-input-too-large: ${EN.chatError_request_too_large}`]);
      expect(serviceState()).toBe('service_down');

      service().next('POST', '/chat/completions', json(413, { error: { code: 'request_too_large', message: 'too large' } }));
      c.send('kurz');
      await idle(c);
      expect(service().requests.length).toBe(before + 1);
      expect(serviceState()).toBe('ok');
    } finally {
      markServiceOk();
      await serviceLimitsStore.refreshServiceLimits(service().baseUrl);
    }
  });

  it('refuses a question above 70,000 estimated tokens before adding it', () => {
    const c = controller(managedSettings());
    const before = service().requests.length;
    expect(c.send('x'.repeat(170_000))).toBe(false);
    expect(c.getState().messages).toEqual([]);
    expect(noticeTexts()).toEqual([`chat-input-too-large: ${EN.chatInputTooLarge}`]);
    expect(service().requests.length).toBe(before);
  });
});

describe('openSession', () => {
  async function storedChat(): Promise<string> {
    const c = controller();
    await ask(c, 'Gespeichert', 'Ja');
    return c.getState().sessionId;
  }

  it('answers busy while a run is going, and stale for the open that a newer one overtook', async () => {
    const id = await storedChat();
    const c = controller();
    const held = gate();
    provider().next('POST', '/chat/completions', { ...streamReply(sse(chatEvents({ content: ['A'] }))), holdHead: held });
    c.send('läuft');
    expect(await c.openSession(id)).toBe('busy');
    held.release();
    await idle(c);
    const first = c.openSession(id);
    const second = c.openSession(id);
    expect([await first, await second]).toEqual(['stale', 'opened']);
    expect(shown(c)).toEqual(['user:Gespeichert', 'assistant:Ja']);
  });

  it.each<[string, () => void, string, number]>([
    ['foreign', () => (store.claimStatus = 'foreign'), 'foreign', 0],
    ['missing', () => (store.claimStatus = 'missing'), 'missing', 0],
    ['a failed load', () => backend.fail('load_session', 'database is locked'), 'error', 1],
    ['an empty load', () => backend.answer('load_session', null), 'missing', 1],
  ])('%s', async (_name, arrange, result, releases) => {
    const id = await storedChat();
    arrange();
    const c = controller();
    const before = backend.callsOf('release_window_session').length;
    expect(await c.openSession(id)).toBe(result);
    expect(backend.callsOf('release_window_session').length - before).toBe(releases);
    expect(c.getState().messages).toEqual([]);
  });

  /** A stored chat whose question carried a file. */
  async function storedWithFile(content: string): Promise<string> {
    const first = controller();
    answerText('Gelesen');
    first.send('Lies', {}, [fileItem(content)]);
    await idle(first);
    await first.whenPersisted;
    return first.getState().sessionId;
  }

  it('reports a missing attachment and takes the next question back', async () => {
    const id = await storedWithFile('geheimer Inhalt');
    store.files.clear();
    const c = controller();
    expect(await c.openSession(id)).toBe('opened');
    await until(() => getNotices().length > 0, 'the notice');
    expect(noticeTexts()).toEqual([`chat-attachments-unavailable: ${EN.chatError_attachment_unavailable}`]);
    const before = provider().requests.length;
    expect(c.send('Und weiter?')).toBe(true);
    await idle(c);
    expect(provider().requests.length).toBe(before);
    expect(shown(c)).toEqual(['user:Lies', 'assistant:Gelesen']);
    expect(c.getState().draftRestore?.text).toBe('Und weiter?');
  });

  it('reloads stored attachments so the next question sends them', async () => {
    const id = await storedWithFile('gespeicherter Inhalt');
    const c = controller();
    await c.openSession(id);
    const before = provider().requests.length;
    await ask(c, 'Nochmal?', 'Ja');
    const sent = JSON.stringify(provider().requests[before]!.json());
    expect(sent).toContain('gespeicherter Inhalt');
  });
});

describe('a deleted session', () => {
  it('leaves the shown session for a new empty chat whose next question starts a new session', async () => {
    const c = controller();
    await ask(c, 'Alte Frage', 'Alte Antwort');
    const old = c.getState().sessionId;
    expect(c.sessionDeleted('session-other')).toBe(false);
    expect(shown(c)).toEqual(['user:Alte Frage', 'assistant:Alte Antwort']);
    store.sessions.delete(old);
    expect(c.sessionDeleted(old)).toBe(true);
    expect(c.getState()).toMatchObject({ messages: [], title: 'Neuer Chat' });
    await ask(c, 'Neue Frage', 'Neue Antwort');
    const fresh = c.getState().sessionId;
    expect(fresh).not.toBe(old);
    expect(store.sessions.has(old)).toBe(false);
    expect(store.idsOf(fresh)).toEqual(c.getState().messages.map((m) => m.id));
  });

  it('drops a write for the deleted session that still waits in the chain', async () => {
    const c = controller();
    const release = store.hold();
    answerText('Antwort');
    c.send('Frage');
    await idle(c);
    const old = c.getState().sessionId;
    c.sessionDeleted(old);
    release();
    await c.whenPersisted;
    // The question's write had already gone out; the answer's had not.
    expect(store.written.map((w) => [w.sessionId, w.ids.length])).toEqual([[old, 1]]);
  });

  // A write already on its way as the deletion commits: the store refuses it, whichever the window hears of first.
  it.each<[string, boolean]>([
    ['the refused write before the deletion event', false],
    ['the deletion event before the refused write', true],
  ])('%s: the window leaves the chat once, tells nothing failed, and the chat stays deleted', async (_name, eventFirst) => {
    let left = 0;
    const c = createChatController({ settings: ownKeySettings(), access, onShownSessionDeleted: () => (left += 1) });
    controllers.push(c);
    await ask(c, 'Alte Frage', 'Alte Antwort');
    const old = c.getState().sessionId;
    const writes = backend.callsOf('persist_session_turn').length;
    const release = store.hold();
    answerText('Zweite Antwort');
    c.send('Zweite Frage');
    await idle(c);
    await until(() => backend.callsOf('persist_session_turn').length > writes, 'the second write on its way');
    store.deleteSession(old);
    if (eventFirst) expect(c.sessionDeleted(old)).toBe(true);
    release();
    await c.whenPersisted;
    if (!eventFirst) expect(c.sessionDeleted(old)).toBe(false);
    expect(left).toBe(1);
    expect(c.getState()).toMatchObject({ messages: [], title: 'Neuer Chat' });
    expect(noticeTexts()).toEqual([]);
    await ask(c, 'Neue Frage', 'Neue Antwort');
    expect(store.sessions.has(old)).toBe(false);
    expect(store.idsOf(c.getState().sessionId)).toEqual(c.getState().messages.map((m) => m.id));
  });
});

describe('titles', () => {
  const titled = () => ownKeySettings((s) => ((s.advanced as { generateTitles: boolean }).generateTitles = true));

  it.each<[string, string]>([
    ['a'.repeat(81), `${'a'.repeat(77)}…`],
    [`${'a'.repeat(76)}    ${'b'.repeat(10)}`, `${'a'.repeat(76)}…`],
    ['a'.repeat(80), 'a'.repeat(80)],
    // Characters, not UTF-16 units: 80 emoji are 160 units and stay whole.
    ['\u{1F600}'.repeat(80), '\u{1F600}'.repeat(80)],
    ['', 'Neuer Chat'],
  ])('the first question %# gives its provisional title', (question, expected) => {
    const c = controller();
    c.send(question, {}, question === '' ? [fileItem()] : undefined);
    expect(c.getState().title).toBe(expected);
  });

  it('shows the model title after the chain; "retry" runs the queued candidate at once', async () => {
    const c = controller(titled());
    const before = provider().requests.length;
    const held = gate();
    answerText('Antwort eins');
    provider().next('POST', '/chat/completions', { ...json(400, { error: { message: 'bad' } }), holdHead: held });
    c.send('Reise nach Rom');
    await until(() => provider().requests.length === before + 2, 'the first title request');
    answerText('Antwort zwei');
    provider().next('POST', '/chat/completions', streamReply(sse(chatEvents({ content: ['Reise nach Rom planen'] }))));
    c.send('Und Florenz?');
    await idle(c);
    await c.whenPersisted;
    // The second answer's candidate waits behind the request in flight.
    expect(provider().requests.length).toBe(before + 3);
    held.release();
    await until(() => provider().requests.length === before + 4, 'the queued title request');
    await c.whenArchived;
    await c.whenArchived;
    expect(c.getState().title).toBe('Reise nach Rom planen');
    expect(store.sessions.get(c.getState().sessionId)!.titleKind).toBe('model');
    const asked = provider().requests.at(-1)!.json<{ messages: { content: string }[] }>().messages[1]!.content;
    expect(asked).toBe('Question:\nReise nach Rom\n\nAnswer start:\nAntwort zwei');
  });

  // Only a new question names the chat: a resent, regenerated or edited answer does not, even
  // when it is the chat's first success.
  it.each<[string, (c: ChatController) => void]>([
    ['regenerate', (c) => c.regenerateAnswer(c.getState().messages[1]!.id)],
    ['Send again', (c) => c.retry()],
    ['an edit', (c) => c.editUserMessage(c.getState().messages[0]!.id, 'Reise nach Rom')],
  ])('offers no title after a successful %s; the next new question names the chat', async (_name, again) => {
    const c = controller(titled());
    provider().next('POST', '/chat/completions', json(500, { error: { message: 'boom' } }));
    c.send('Reise nach Rom');
    await idle(c);
    expect(c.getState().messages[1]!.error?.retryable).toBe(true);
    const before = provider().requests.length;
    answerText('Antwort');
    again(c);
    await idle(c);
    await c.whenArchived;
    expect(provider().requests.length).toBe(before + 1);
    expect(c.getState().title).toBe('Reise nach Rom');
    answerText('Florenz auch');
    provider().next('POST', '/chat/completions', streamReply(sse(chatEvents({ content: ['Reise nach Rom planen'] }))));
    c.send('Und Florenz?');
    await idle(c);
    await c.whenArchived;
    await c.whenArchived;
    expect(provider().requests.length).toBe(before + 3);
    expect(c.getState().title).toBe('Reise nach Rom planen');
    expect(store.sessions.get(c.getState().sessionId)!.titleKind).toBe('model');
  });

  it('does not apply a title to a session no longer shown', async () => {
    const c = controller(titled());
    answerText('Antwort');
    const held = gate();
    provider().next('POST', '/chat/completions', { ...streamReply(sse(chatEvents({ content: ['Alter Titel'] }))), holdHead: held });
    const before = provider().requests.length;
    c.send('Alte Frage');
    await idle(c);
    const old = c.getState().sessionId;
    await until(() => provider().requests.length === before + 2, 'the title request');
    c.reset();
    held.release();
    await c.whenArchived;
    expect(c.getState().title).toBe('Neuer Chat');
    expect(store.sessions.get(old)!.title).toBe('Alter Titel');
  });
});

describe('the chat with no model', () => {
  it('blocks with noModelSelected', async () => {
    const c = controller(ownKeySettings((s) => (s.modelSlots.quick.model = '')));
    c.send('Hallo');
    await idle(c);
    expect(c.getState().blockedError?.message).toBe(EN.noModelSelected);
    expect((c.getState().messages.at(-1) as ChatMessage).error?.blocked).toBe(true);
  });
});
