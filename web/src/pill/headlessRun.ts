// One text action in the pill: the selection goes to the model, the answer is inserted into the
// application that had the focus, and the pill reports how it ended. Plain module; the pill's
// view subscribes to its view state.
import { accountController } from '../account/accountController';
import { applyText, getAuthSession, headlessComplete, headlessFeedback, type ChipId } from '../bridge';
import type { CaptureOutcome } from '../app/chat/captureOutcome';
import { createChatController, type ChatController } from '../chat/chatController';
import { chipLabel } from '../chat/titles';
import { catalogStore } from '../engine/managedCatalog';
import { serviceBaseUrl } from '../engine/serviceBase';
import { translate } from '../i18n/translate';
import { isBareUuid, textItem } from '../ingestion/contextItems';
import type { AppSettings } from '../settings/defaults';
import { answerOutcome, isChipUsable, shortenErrorText } from '../shell/headless';
import { NOTIFICATION_TITLE } from './pageEnd';

export const ERROR_PILL_MS = 10_000;
export { NOTIFICATION_TITLE };

export type PillPhase = 'working' | 'applying' | 'error' | 'hidden';
export interface PillView {
  phase: PillPhase;
  text: string;
  detail?: string;
}
export type WorkerStatus = 'preparing' | 'running' | 'applying' | 'finished';
export type RunResult = 'inserted' | 'failed' | 'cancelled';

export interface HeadlessRunOptions {
  chip: ChipId;
  settings: AppSettings;
  capture: Promise<CaptureOutcome | null>;
  /** The pill's own controller unless given (tests hand one in). */
  controller?: ChatController;
}

export interface HeadlessRun {
  getView(): PillView;
  getStatus(): WorkerStatus;
  subscribe(listener: () => void): () => void;
  /** Starts the action; a second call does nothing. */
  start(): void;
  /** The cancel button and "headless-escape". */
  cancel(): void;
  /** The page ends: the answer stops and no timer is left. */
  end(): void;
  /**
   * The pill's view could not be shown: the run ends as failed and, with nothing on the screen to
   * read, closes at once instead of after the error pill's time (an insertion under way finishes).
   */
  viewFailed(): void;
  /** Settles when the run has finished and the closing step is done. */
  readonly closed: Promise<void>;
}

const text = (key: string) => String(translate(key));
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error ?? ''));
const quietly = (p: Promise<unknown>) => void p.catch(() => null);

interface Identity {
  sub: string;
  email: string;
}
const identityOf = (session: { sub?: string | null; email?: string | null } | null | undefined): Identity => ({
  sub: session?.sub ?? '',
  email: session?.email ?? '',
});

export function createHeadlessRun(options: HeadlessRunOptions): HeadlessRun {
  const { chip, settings } = options;
  const controller = options.controller ?? createChatController({ settings });
  const listeners = new Set<() => void>();
  let view: PillView = { phase: 'working', text: chipLabel(chip, settings.promptChips) };
  let status: WorkerStatus = 'preparing';
  let started = false;
  let ended = false;
  let viewGone = false;
  let closeTimer: ReturnType<typeof setTimeout> | null = null;
  let closeNow: () => void = () => {};
  let closeDone: () => void = () => {};
  const closed = new Promise<void>((resolve) => (closeDone = resolve));

  const changed = () => {
    for (const listener of [...listeners]) listener();
  };
  const setView = (next: PillView) => {
    view = next;
    changed();
  };
  const setStatus = (next: WorkerStatus) => {
    status = next;
    if (next === 'applying') view = { phase: 'applying', text: view.text };
    changed();
  };
  const finished = () => status === 'finished';

  async function closing(feedback: Promise<unknown>): Promise<void> {
    setView({ ...view, phase: 'hidden' });
    let feedbackFailed = false;
    await feedback.catch(() => (feedbackFailed = true));
    await headlessFeedback('hide').catch(() => (feedbackFailed = true));
    // The turn's write may wait for a store that takes it only later: the hidden pill lives on
    // until it is taken, and tells a write given up at its end.
    try {
      await controller.whenAnswer;
      await controller.whenArchived;
      if (controller.saveFailed) throw new Error('history-save');
    } catch {
      await headlessComplete({ title: NOTIFICATION_TITLE, text: text('historySaveFailed') }).catch(() => null);
      return;
    }
    await headlessComplete(feedbackFailed ? { title: NOTIFICATION_TITLE, text: text('headlessFailed') } : undefined).catch(() => null);
  }

  function finish(result: RunResult, short: string, detail?: string): void {
    if (finished()) return;
    setStatus('finished');
    if (result === 'inserted') setView({ ...view, phase: 'hidden' });
    else setView({ phase: 'error', text: short, ...(detail ? { detail } : {}) });
    const feedback = headlessFeedback(result);
    feedback.catch(() => null);
    closeNow = () => {
      if (closeTimer !== null) clearTimeout(closeTimer);
      closeTimer = null;
      void closing(feedback).finally(closeDone);
    };
    if (result === 'inserted' || viewGone) closeNow();
    else if (!ended) closeTimer = setTimeout(closeNow, ERROR_PILL_MS);
  }

  const fail = (short: string, detail?: string) => finish('failed', text(short), detail);
  const over = () => finished() || ended;

  async function run(): Promise<void> {
    try {
      await headlessFeedback('started', settings.general as unknown as Record<string, unknown>);
    } catch (error) {
      controller.stop();
      fail('headlessFailedShort', errorText(error));
      return;
    }
    const baseUrl = serviceBaseUrl(settings.service.baseUrl);
    const account = accountController();
    const [, , outcome] = await Promise.all([account.initAccount(), catalogStore.loadCachedCatalog(baseUrl), options.capture]);
    if (over()) return;

    const identity = identityOf(account.getAccountState().session);
    quietly(catalogStore.refreshCatalog(baseUrl));

    if (!isChipUsable(chip, settings.promptChips)) return fail('headlessUnavailableShort', text('headlessNotAvailable'));
    if (outcome?.kind !== 'text' || isBareUuid(outcome.text)) {
      return fail('headlessNoTextShort', text(outcome?.kind === 'targetBlocked' ? 'contextTargetBlocked' : 'headlessNoText'));
    }
    const item = textItem(outcome.text, 'Selection');
    if (item.truncated) return fail('headlessTooLongShort', text('chatInputTooLarge'));

    setStatus('running');
    const prompt = settings.promptChips.find((c) => c.id === chip)!.prompt;
    if (!controller.send(prompt, { action: chip, actionOutput: 'text' }, [item])) return fail('headlessFailedShort', text('headlessFailed'));

    const answer = await controller.whenAnswer;
    if (over()) return;
    const judged = answerOutcome(answer ? [answer] : []);
    if (!judged.ok) return fail('headlessFailedShort', shortenErrorText(judged, text('headlessFailed')));

    const stored = identityOf(await getAuthSession());
    if (over()) return;
    if (stored.sub !== identity.sub || stored.email !== identity.email) return finish('cancelled', text('headlessAccountChanged'));

    setStatus('applying');
    const applied = await applyText(judged.content);
    if (applied === 'inserted') return finish('inserted', '');
    return fail('headlessCopiedShort', text(applied === 'targetBlocked' ? 'headlessBlocked' : 'headlessCopied'));
  }

  return {
    getView: () => view,
    getStatus: () => status,
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    start() {
      if (started || finished()) return;
      started = true;
      run().catch((error: unknown) => {
        controller.stop();
        if (!ended) fail('headlessFailedShort', errorText(error) || text('headlessFailed'));
      });
    },
    cancel() {
      if (status === 'applying' || ended) return;
      if (finished()) {
        quietly(headlessFeedback('hide'));
        setView({ ...view, phase: 'hidden' });
        return;
      }
      controller.stop();
      finish('cancelled', text('headlessCancelled'));
    },
    viewFailed() {
      if (viewGone || ended) return;
      viewGone = true;
      if (closeTimer !== null) closeNow(); // the error pill was showing
      else if (!finished() && status !== 'applying') {
        controller.stop();
        fail('headlessFailedShort', text('headlessFailed'));
      }
    },
    end() {
      if (ended) return;
      ended = true;
      if (!finished()) controller.stop();
      if (closeTimer !== null) clearTimeout(closeTimer);
      closeTimer = null;
    },
    closed,
  };
}
