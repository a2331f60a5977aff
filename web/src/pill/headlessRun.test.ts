import { act } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { usePageHost } from '../../test-support/pageHost';
import type { CaptureOutcome } from '../app/chat/captureOutcome';
import type { ChatController } from '../chat/chatController';
import type { ChatMessage } from '../chat/chatMessage';
import type { FakeBackend } from '../fake/fakeBackend';
import { DEFAULT_SETTINGS, type AppSettings } from '../settings';
import { createHeadlessRun, type HeadlessRun } from './headlessRun';

const IDENTITY = { email: 'a@example.org', sub: 'u1' };
let backend: FakeBackend;

/** A controller whose run answers with the given message at once, or once `respond` is called. */
function stubController(options: { answer?: ChatMessage; sendOk?: boolean; hold?: boolean } = {}) {
  let respond: (m: ChatMessage | undefined) => void = () => {};
  // Like the real controller's: settled until a send starts a run.
  let whenAnswer = Promise.resolve<ChatMessage | undefined>(undefined);
  const sent: { text: string; meta: unknown; context: unknown[] }[] = [];
  let stops = 0;
  const controller = {
    send(text: string, meta: unknown, context: unknown[]) {
      sent.push({ text, meta, context });
      if (options.sendOk === false) return false;
      whenAnswer = new Promise((resolve) => (respond = resolve));
      if (!options.hold) respond(options.answer);
      return true;
    },
    stop() {
      stops += 1;
      respond(undefined);
    },
    get whenAnswer() {
      return whenAnswer;
    },
    whenArchived: Promise.resolve(),
    saveFailed: false,
  } as unknown as ChatController;
  return { controller, sent, stops: () => stops, respond: (m: ChatMessage | undefined) => respond(m) };
}

const answer = (content: string, error?: string): ChatMessage => ({ id: 'm-1', role: 'assistant', content, ...(error ? { error: { message: error, retryable: true } } : {}) });
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const feedback = () => backend.callsOf('headless_feedback').map((c) => c.args.feedback);
const completes = () => backend.callsOf('headless_complete').map((c) => c.args);

function startRun(outcome: CaptureOutcome | null, stub = stubController({ answer: answer('Better text.') }), patch: (s: AppSettings) => void = () => {}) {
  const settings = structuredClone(DEFAULT_SETTINGS);
  patch(settings);
  const run = createHeadlessRun({ chip: 'improve', settings, capture: Promise.resolve(outcome), controller: stub.controller });
  run.start();
  return { run, stub };
}

const text = (t: string): CaptureOutcome => ({ kind: 'text', text: t });

const host = usePageHost('chat-2');

beforeEach(() => {
  backend = host.backend;
  backend.answer('get_auth_session', IDENTITY).answer('take_pending_deep_links', []).answer('apply_text', 'inserted');
});

describe('pill run', () => {
  it('inserts the answer without HTML, closes at once and completes without a notification', async () => {
    const { run, stub } = startRun(text('make this better'));
    expect(run.getView()).toEqual({ phase: 'working', text: 'Improve' });
    await settle();
    expect(stub.sent[0]).toMatchObject({ text: DEFAULT_SETTINGS.promptChips[0]!.prompt, meta: { action: 'improve', actionOutput: 'text' } });
    expect(stub.sent[0]!.context).toMatchObject([{ kind: 'text', source: 'Selection', text: 'make this better', truncated: false }]);
    expect(backend.callsOf('apply_text')[0]!.args).toEqual({ text: 'Better text.', html: null });
    expect(backend.callsOf('headless_feedback')[0]!.args.signals).toEqual(DEFAULT_SETTINGS.general);
    expect([run.getStatus(), run.getView().phase, feedback(), completes()]).toEqual(['finished', 'hidden', ['started', 'inserted', 'hide'], [{}]]);
  });

  const disabled = (s: AppSettings) => void (s.promptChips[0]!.enabled = false);
  it.each([
    ['the chip is disabled', text('x'), {}, null, disabled, 'Action unavailable', 'This quick action is not available.'],
    ['no selection arrived', null, {}, null, null, 'No selection', 'No selected text found.'],
    ['the selection is a bare UUID', text(' 123e4567-e89b-12d3-a456-426614174000 '), {}, null, null, 'No selection', 'No selected text found.'],
    ['files were selected', { kind: 'files', paths: ['a'], ticket: 't' } as CaptureOutcome, {}, null, null, 'No selection', 'No selected text found.'],
    ['the target is blocked', { kind: 'targetBlocked' } as CaptureOutcome, {}, null, null, 'No selection', "This app can't be read. Use a screenshot or paste the content here."],
    ['the text is over the budget', text('x'.repeat(161_001)), {}, null, null, 'Text too long', 'This question was not sent because the context is too large. Shorten the question or split the PDF.'],
    ['the send is refused', text('x'), { sendOk: false }, null, null, 'Failed', 'The change failed. Please try again.'],
    ['the answer failed', text('x'), { answer: answer('', 'Provider said no') }, null, null, 'Failed', 'Provider said no'],
    ['the answer is blank', text('x'), { answer: answer('  ') }, null, null, 'Failed', 'The change failed. Please try again.'],
    ['the answer was only copied', text('x'), {}, 'copied', null, 'Copied only', 'The result could not be inserted. It was copied. Paste it with Ctrl+V.'],
    ['the target refused the paste', text('x'), {}, 'targetBlocked', null, 'Copied only', 'The app blocked insertion. The result was copied. Paste it with Ctrl+V.'],
  ] as const)('fails when %s', async (_name, outcome, stubOptions, applied, patch, short, detail) => {
    if (applied) backend.answer('apply_text', applied);
    const { run } = startRun(outcome, stubController({ answer: answer('Better text.'), ...stubOptions }), patch ?? undefined);
    await settle();
    expect(run.getView()).toEqual({ phase: 'error', text: short, detail });
    expect(feedback()).toEqual(['started', 'failed']);
  });

  it('sends a selection of exactly 161,000 characters', async () => {
    const { run, stub } = startRun(text('y'.repeat(161_000)));
    await settle();
    expect(stub.sent).toHaveLength(1);
    expect(run.getView().phase).toBe('hidden');
  });

  it('shows the error pill for 10 s, then hides and completes', async () => {
    const { run } = startRun(null);
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(10_000 - 1));
    expect([run.getView().phase, feedback(), completes()]).toEqual(['error', ['started', 'failed'], []]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect([run.getView().phase, feedback(), completes()]).toEqual(['hidden', ['started', 'failed', 'hide'], [{}]]);
  });

  it('fails with the error text when the start feedback fails', async () => {
    backend.fail('headless_feedback', 'sound device gone');
    const { run, stub } = startRun(text('x'));
    await settle();
    expect(run.getView()).toEqual({ phase: 'error', text: 'Failed', detail: 'sound device gone' });
    expect(stub.stops()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(completes()).toEqual([{ notificationTitle: 'Ruva DI', notificationText: 'The change failed. Please try again.' }]);
  });

  it('cancels when the account changed during the run', async () => {
    const stub = stubController({ answer: answer('Better text.'), hold: true });
    const { run } = startRun(text('x'), stub);
    await settle();
    backend.answer('get_auth_session', { email: 'b@example.org', sub: 'u2' });
    stub.respond(answer('Better text.'));
    await settle();
    expect(run.getView()).toEqual({ phase: 'error', text: 'Account changed' });
    expect(feedback()).toEqual(['started', 'cancelled']);
    expect(backend.callsOf('apply_text')).toHaveLength(0);
  });

  it('asks for the save-failed notification when the turn could not be stored', async () => {
    const stub = stubController({ answer: answer('Better text.') });
    (stub.controller as { saveFailed: boolean }).saveFailed = true;
    const { run } = startRun(text('x'), stub);
    await settle();
    expect(run.getView().phase).toBe('hidden');
    expect(completes()).toEqual([{ notificationTitle: 'Ruva DI', notificationText: 'The chat could not be saved.' }]);
  });
});

describe('pill cancel', () => {
  let run: HeadlessRun;

  it('stops a streaming answer and shows "Cancelled" for 10 s without inserting', async () => {
    const stub = stubController({ hold: true });
    ({ run } = startRun(text('x'), stub));
    await settle();
    expect(run.getStatus()).toBe('running');
    run.cancel();
    await settle();
    expect([stub.stops(), run.getView(), feedback()]).toEqual([1, { phase: 'error', text: 'Cancelled' }, ['started', 'cancelled']]);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(backend.callsOf('apply_text')).toHaveLength(0);
    expect(completes()).toEqual([{}]);
  });

  it('is ignored while applying, and hides the error pill at once', async () => {
    let apply: (v: string) => void = () => {};
    backend.answer('apply_text', () => new Promise((resolve) => (apply = resolve)));
    ({ run } = startRun(text('x')));
    await settle();
    expect(run.getStatus()).toBe('applying');
    expect(run.getView().phase).toBe('applying');
    run.cancel();
    apply('copied');
    await settle();
    expect(run.getView().phase).toBe('error');
    run.cancel();
    expect([run.getView().phase, feedback()]).toEqual(['hidden', ['started', 'failed', 'hide']]);
  });

  it('ends with the page: the answer stops and no closing step follows', async () => {
    const stub = stubController({ hold: true });
    ({ run } = startRun(text('x'), stub));
    await settle();
    run.end();
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect([stub.stops(), feedback(), completes()]).toEqual([1, ['started'], []]);
  });
});

describe('a pill whose view fails', () => {
  // Nothing is left to read on the screen, so the run closes at once, never after the 10 s.
  // [while, the run started (and what happens after the view failed), stops, feedback]
  const inserting = () => {
    let apply: (v: string) => void = () => {};
    backend.answer('apply_text', () => new Promise((resolve) => (apply = resolve)));
    return { ...startRun(text('x')), after: () => apply('inserted') };
  };
  it.each([
    ['the answer streams', () => startRun(text('x'), stubController({ hold: true })), 1, ['started', 'failed', 'hide']],
    ['the error pill shows', () => startRun(null), 0, ['started', 'failed', 'hide']],
    ['the answer is being inserted', inserting, 0, ['started', 'inserted', 'hide']],
  ] as const)('while %s: the run ends and the pill goes at once', async (_while, arrange, stops, fed) => {
    const started: { run: HeadlessRun; stub: { stops(): number }; after?: () => void } = arrange();
    await settle();
    started.run.viewFailed();
    started.after?.();
    await settle();
    expect([started.stub.stops(), feedback(), completes()]).toEqual([stops, fed, [{}]]);
  });
});
