// One conversation inside one page: the visible messages and their branches, the composer's
// attachments, the running answer with its live text, the session with its title, and every
// write to the session store. Plain module: state, operations and subscribe; the hook is thin.
import { accountController } from '../account/accountController';
import { getApiKey, getProviderApiKey, getSearchApiKey } from '../bridge/credentials';
import { REFUSAL_RETRY_LATER, REFUSAL_SESSION_DELETED, refusalCode } from '../bridge/host';
import { queueLaterWrite } from '../bridge/laterWrites';
import { claimSession, loadSession, persistSessionTurn, persistSessionView, releaseWindowSession } from '../bridge/sessions';
import { ChatError } from '../engine/chatErrors';
import { webSearchChoice } from '../engine/chatRequest';
import { catalogStore } from '../engine/managedCatalog';
import {
  answerLimits,
  attachmentsToLoad,
  buildChatMessages,
  estimateMessageTokens,
  historyWindow,
  imageHistoryTurns,
  MESSAGE_TOKEN_LIMIT,
  outputRules,
  type ChatMessagesInput,
} from '../engine/messages';
import { serviceTemplates } from '../engine/prompts';
import { providerKeyRequired } from '../engine/providers';
import { serviceBaseUrl } from '../engine/serviceBase';
import { markServiceOk, markServiceUnreachable } from '../engine/serviceState';
import type { ChatStatus, RequestMessage, SearchSource } from '../engine/streamTypes';
import { translate } from '../i18n/translate';
import type { ContextItem } from '../ingestion/contextItems';
import { notify } from '../notices/store';
import type { AppSettings, SlotId } from '../settings/defaults';
import {
  addAlternative,
  ensureBranch,
  replaceCurrentAlternative,
  selectAlternative,
  syncCurrentAlternative,
  variants as variantInfo,
  type BranchTable,
} from './branches';
import { newId, type ActivityEntry, type ChatMessage, type ChatMessageError } from './chatMessage';
import { fromStoredMessages, reloadAttachments, toBranchSets, toStoredMessage, type BranchSet, type StoredMessage } from './storedMessages';
import { firstQuestionOf, NEW_CHAT_TITLE, provisionalTitle } from './titles';
import { splitTurn } from './turnLimit';

// The request code is needed once a question is sent, not to open a window: it loads then.
const loadChatStream = () => import('../engine/chatStream');
const loadTitles = () => import('../engine/titles');

/** How the managed service's access token is obtained; the account controller provides it. */
export interface ManagedAccess {
  getAccessToken(baseUrl: string, force?: boolean): Promise<string | null>;
  requestRefresh(force?: boolean): Promise<string | null>;
  /** Calls the listener whenever the signed-in session changes; gives the unsubscribe function. */
  onSessionChanged?(listener: () => void): () => void;
}

export interface SendMeta {
  action?: ChatMessage['action'];
  actionOutput?: 'text';
  displayContent?: string;
}

export interface BranchRunOptions {
  branchId: string;
  anchorIndex: number;
  fresh?: boolean;
}

export interface DraftRestore {
  id: string;
  text: string;
}

export interface TitleCandidate {
  sessionId: string;
  requestGroupId: string;
  firstQuestion: string;
  answerStart: string;
}

export type OpenSessionResult = 'opened' | 'foreign' | 'missing' | 'stale' | 'busy' | 'error';

export interface ChatState {
  context: ContextItem[];
  messages: ChatMessage[];
  messageHistory: ChatMessage[];
  streamingContent: string;
  streamingReasoning: string;
  title: string;
  draftRestore: DraftRestore | null;
  sessionId: string;
  variants: Record<string, { index: number; count: number }>;
  streaming: boolean;
  generationRunning: boolean;
  activeSlot: SlotId;
  deepConfigured: boolean;
  chatStatus: ChatStatus | null;
  blockedError: ChatMessageError | null;
  activity: ActivityEntry[];
  sources: SearchSource[];
  searchNote: string;
}

export interface ChatControllerOptions {
  settings: AppSettings;
  /** Called after each successful new question. */
  onAnswered?: () => void;
  /** The page's account controller unless given; null: no managed access. */
  access?: ManagedAccess | null;
  /** The chat shown was deleted (told by the store or by a refused write) and a new one started. */
  onShownSessionDeleted?: () => void;
}

export const LIVE_OUTPUT_MS = 50;
const MIN_TIMEOUT_SECONDS = 10;
const SIZE_CODES: Record<string, string> = {
  input_too_large: 'chatInputTooLarge',
  body_too_large: 'chatError_body_too_large',
  request_too_large: 'chatError_request_too_large',
};

const text = (key: string) => String(translate(key));

// The store's refusals that the same write would meet again on every later turn.

/** The slot's configured level for an own-key provider: "max" is "xhigh", anything unknown "low". */
export function chooseReasoningEffort(level: string | null | undefined): string {
  if (level === 'low' || level === 'medium' || level === 'high' || level === 'xhigh') return level;
  return level === 'max' ? 'xhigh' : 'low';
}

function deepConfiguredIn(settings: AppSettings): boolean {
  const deep = settings.modelSlots.deep;
  return deep.model.trim() !== '' && (catalogStore.isManagedProvider(deep.provider) || settings.providers.some((p) => p.id === deep.provider));
}

const sameActivity = (a: ActivityEntry, s: ChatStatus) =>
  a.phase === s.phase && a.query === s.query && a.domain === s.domain && JSON.stringify(a.queries) === JSON.stringify(s.queries);

export interface ChatController {
  getState(): ChatState;
  subscribe(listener: () => void): () => void;
  setContext(context: ContextItem[]): void;
  setTitle(title: string): void;
  setActiveSlot(slot: SlotId): void;
  updateSettings(settings: AppSettings): void;
  send(text: string, meta?: SendMeta, context?: ContextItem[]): boolean;
  editUserMessage(id: string, text: string): void;
  regenerateAnswer(id: string): void;
  selectVariant(branchId: string, index: number): void;
  retry(): void;
  stop(): void;
  openSession(id: string): Promise<OpenSessionResult>;
  reset(): void;
  /** The store deleted session `id`: when it is the one shown, starts a new chat; answers whether it did. */
  sessionDeleted(id: string): boolean;
  readonly whenPersisted: Promise<void>;
  readonly whenArchived: Promise<void>;
  /** A write of this controller was given up (told as "history-save"); one still waiting is not. */
  readonly saveFailed: boolean;
  readonly whenAnswer: Promise<ChatMessage | undefined>;
  dispose(): void;
}

export function createChatController(options: ChatControllerOptions): ChatController {
  let settings = options.settings;
  const access = options.access === undefined ? accountController() : options.access;
  const listeners = new Set<() => void>();
  const startedWithoutProvider = settings.providers.length === 0;

  // Conversation
  let sessionId = newId('session');
  let title = NEW_CHAT_TITLE;
  let started = new Date();
  let conversationTime: Date | null = null;
  let messages: ChatMessage[] = [];
  let context: ContextItem[] = [];
  let draftRestore: DraftRestore | null = null;
  const branches: BranchTable = new Map();
  let persisted = new Set<string>();
  /** Sessions the store deleted: a write still queued for one of them must not bring it back. */
  const deleted = new Set<string>();
  let activeSlot: SlotId = 'quick';

  // The running answer
  let record: { id: string; content: string; reasoning: string } | null = null;
  let shownContent = '';
  let shownReasoning = '';
  let flushTimer: ReturnType<typeof setTimeout> | null = null;
  let lastFlush = 0;
  let streaming = false;
  let generationRunning = false;
  let chatStatus: ChatStatus | null = null;
  let blockedError: ChatMessageError | null = null;
  let activity: ActivityEntry[] = [];
  let sources: SearchSource[] = [];
  let searchNote = '';
  let abort: AbortController | null = null;
  let timeoutTimer: ReturnType<typeof setTimeout> | null = null;

  // Counters that make late results harmless
  let run = 0;
  let claimSeq = 0;

  let chain: Promise<void> = Promise.resolve();
  let saveFailed = false;
  let answer: Promise<ChatMessage | undefined> = Promise.resolve(undefined);

  let titleRequested = false;
  let titleInFlight: TitleCandidate | null = null;
  let titleQueued: TitleCandidate | null = null;
  let titleWork: Promise<void> = Promise.resolve();

  let reloadPending: Promise<void> | null = null;
  let reloadToken = { cancelled: false };
  let storeLoaded = new Set<string>();

  let snapshot: ChatState | null = null;
  const changed = () => {
    snapshot = null;
    for (const listener of [...listeners]) listener();
  };

  const slotRule = (slot: SlotId): SlotId => (slot === 'deep' && deepConfiguredIn(settings) ? 'deep' : 'quick');

  function liveMessages(): ChatMessage[] {
    if (!record) return messages;
    return messages.map((m) => (m.id === record!.id ? { ...m, content: shownContent, ...(shownReasoning ? { reasoning: shownReasoning } : {}) } : m));
  }

  function getState(): ChatState {
    snapshot ??= {
      context,
      messages: liveMessages(),
      messageHistory: messages,
      streamingContent: shownContent,
      streamingReasoning: shownReasoning,
      title,
      draftRestore,
      sessionId,
      variants: variantInfo(branches, messages),
      streaming,
      generationRunning,
      activeSlot,
      deepConfigured: deepConfiguredIn(settings),
      chatStatus,
      blockedError,
      activity,
      sources,
      searchNote,
    };
    return snapshot;
  }

  // ---- live output -------------------------------------------------------------------------

  function flush(): void {
    if (flushTimer !== null) clearTimeout(flushTimer);
    flushTimer = null;
    if (!record) return;
    lastFlush = Date.now();
    if (shownContent === record.content && shownReasoning === record.reasoning) return;
    shownContent = record.content;
    shownReasoning = record.reasoning;
    changed();
  }

  function scheduleFlush(): void {
    if (flushTimer !== null) return;
    flushTimer = setTimeout(flush, Math.max(0, lastFlush + LIVE_OUTPUT_MS - Date.now()));
  }

  function clearLive(): void {
    if (flushTimer !== null) clearTimeout(flushTimer);
    flushTimer = null;
    if (timeoutTimer !== null) clearTimeout(timeoutTimer);
    timeoutTimer = null;
    record = null;
    shownContent = '';
    shownReasoning = '';
    streaming = false;
    generationRunning = false;
    chatStatus = null;
  }

  function logActivity(status: ChatStatus): void {
    const last = activity.at(-1);
    if (last && sameActivity(last, status)) return;
    const closed = activity.map((a, i) => (i === activity.length - 1 && a.endedAt === undefined ? { ...a, endedAt: status.startedAt } : a));
    const entry: ActivityEntry = { phase: status.phase, startedAt: status.startedAt };
    if (status.query !== undefined) entry.query = status.query;
    if (status.resultCount !== undefined) entry.resultCount = status.resultCount;
    if (status.queries !== undefined) entry.queries = status.queries;
    if (status.domain !== undefined) entry.domain = status.domain;
    activity = [...closed, entry];
  }

  // ---- persistence -------------------------------------------------------------------------

  const noticeSaveFailed = () => notify({ key: 'history-save', place: 'chat', kind: 'error', text: text('historySaveFailed') });
  function givenUp(): void {
    saveFailed = true;
    noticeSaveFailed();
  }

  // A write the store may take later is told once and goes again until it is taken; the
  // window's later writes wait behind it.
  function enqueue(write: () => Promise<void>): void {
    chain = queueLaterWrite(write, { waiting: noticeSaveFailed }).catch(givenUp);
  }

  function persistTurn(slot: string, model: string): void {
    if (messages.length === 0) return;
    const seq = claimSeq;
    const id = sessionId;
    const visible = [...messages];
    const all = new Map<string, ChatMessage>();
    for (const m of visible) all.set(m.id, m);
    for (const point of branches.values()) {
      for (const alt of point.alternatives) {
        all.set(alt.message.id, alt.message);
        for (const m of alt.tail) all.set(m.id, m);
      }
    }
    const branchSets = toBranchSets(branches);
    const turnTitle = provisionalTitle(visible, settings.promptChips);
    const startedAt = started.toISOString();
    enqueue(async () => {
      if (deleted.has(id)) return;
      const fresh = [...all.values()].filter((m) => !persisted.has(m.id));
      const newMessages: StoredMessage[] = [];
      let leftOut = false;
      for (const m of fresh) {
        const stored = await toStoredMessage(m, new Date(), text('historyAttachmentNotSaved'));
        newMessages.push(stored.message);
        leftOut ||= stored.leftOut.length > 0;
      }
      const request = {
        sessionId: id,
        title: turnTitle,
        titleKind: 'provisional',
        startedAt,
        updatedAt: new Date().toISOString(),
        slot,
        model,
        newMessages,
        visiblePath: visible.map((m) => m.id),
        branches: branchSets,
      };
      const { requests, shortened } = splitTurn(request, text('historyShortenedMark'));
      for (const part of requests) {
        try {
          await persistSessionTurn(part, seq);
        } catch (error) {
          const code = refusalCode(error);
          if (code === REFUSAL_SESSION_DELETED) {
            // Deleted while this write was on its way: the store keeps it deleted, and so does this window.
            sessionDeleted(id);
            return;
          }
          // A full or locked disk may take it later: the write goes again from the parts not yet stored.
          if (code === REFUSAL_RETRY_LATER) throw error;
          // Any other refusal would come again with every later turn: this part is given up, told as a failed save.
          givenUp();
        }
        // A write for a session this controller no longer shows must not mark the new one's ids.
        if (id === sessionId) for (const m of part.newMessages) persisted.add(m.id);
      }
      if (shortened || leftOut) notify({ key: 'history-save-shortened', place: 'chat', kind: 'warn', text: text('historySaveShortened') });
    });
  }

  function persistView(): void {
    const request: { sessionId: string; visiblePath: string[]; branches: BranchSet[] } = {
      sessionId,
      visiblePath: messages.map((m) => m.id),
      branches: toBranchSets(branches),
    };
    enqueue(async () => {
      await persistSessionView(request);
    });
  }

  // ---- titles ------------------------------------------------------------------------------

  function offerTitle(candidate: TitleCandidate): void {
    if (titleInFlight) {
      if (titleInFlight.sessionId === candidate.sessionId) {
        titleQueued ??= { ...candidate, requestGroupId: titleInFlight.requestGroupId };
        return;
      }
      titleInFlight = null;
      titleQueued = null;
    }
    if (titleRequested) return;
    titleRequested = true;
    titleInFlight = candidate;
    const settingsNow = settings;
    titleWork = chain
      .then(() =>
        loadTitles().then(({ generateSessionTitle }) =>
          generateSessionTitle(
            { sessionId: candidate.sessionId, requestGroupId: candidate.requestGroupId, settings: settingsNow, firstQuestion: candidate.firstQuestion, answerStart: candidate.answerStart },
            (generated) => {
              if (sessionId === candidate.sessionId) {
                title = generated;
                changed();
              }
            },
          ),
        ),
      )
      .catch(() => 'retry' as const)
      .then((outcome) => {
        if (titleInFlight !== candidate) return;
        titleInFlight = null;
        const queued = titleQueued;
        titleQueued = null;
        if (outcome === 'set') return;
        if (outcome === 'refused') {
          // The store will not take this title: asking the model again at every question would not change that.
          givenUp();
          return;
        }
        if (sessionId === candidate.sessionId) titleRequested = false;
        if (queued && queued.sessionId === sessionId) offerTitle(queued);
      });
  }

  function dropTitleWork(): void {
    titleInFlight = null;
    titleQueued = null;
  }

  // ---- the request run ---------------------------------------------------------------------

  function takeBack(): void {
    let at = messages.length - 1;
    while (at >= 0 && messages[at]!.role !== 'user') at -= 1;
    if (at < 0) return;
    const question = messages[at]!;
    messages = messages.slice(0, at);
    context = question.context ? [...question.context] : [];
    const restored = question.action && question.displayContent !== undefined ? question.displayContent.trim() : question.content;
    draftRestore = { id: newId('draft'), text: restored };
    if (messages.length === 0) conversationTime = null;
  }

  interface Lookups {
    key: string;
    token: string | null;
    searchKey: string | null;
  }

  async function lookups(my: number, managed: boolean, providerId: string, searchSource: string, external: boolean, baseUrl: string): Promise<Lookups> {
    const current = () => my === run;
    const key = managed
      ? Promise.resolve('')
      : (async () => {
          const own = await getProviderApiKey(providerId).catch(() => null);
          if (!current()) return '';
          if (own) return own;
          return (await getApiKey().catch(() => null)) ?? '';
        })();
    const token = managed && access ? access.getAccessToken(baseUrl).catch(() => null) : Promise.resolve(null);
    const searchKey = external ? getSearchApiKey(searchSource).catch(() => null) : Promise.resolve(null);
    const [k, t, s] = await Promise.all([key, token, searchKey]);
    return current() ? { key: k, token: t, searchKey: s } : { key: '', token: null, searchKey: null };
  }

  function appendAssistantError(error: ChatMessageError): ChatMessage {
    const message: ChatMessage = { id: newId('m'), role: 'assistant', content: '', error };
    messages = [...messages, message];
    return message;
  }

  function hasUnsentImage(items: readonly ContextItem[]): boolean {
    return items.some((i) => (i.kind === 'image' && !(i.sendAsText && i.text)) || (i.kind === 'document' && i.pages.length > 0));
  }

  async function reloadFor(history: readonly ChatMessage[]): Promise<boolean> {
    const turns = imageHistoryTurns(catalogStore.getCatalog());
    const wanted = attachmentsToLoad(historyWindow(history, settings), turns);
    const window = historyWindow(history, settings);
    const targets = [...new Set(wanted.map((w) => window[w.message]!))].filter((m) => storeLoaded.has(m.id));
    const token = reloadToken;
    try {
      const missing = await reloadAttachments(
        targets.map((m) => ({ ...m, context: (m.context ?? []).filter((item) => wanted.some((w) => w.item === item)) })),
        () => token.cancelled,
      );
      return missing.length === 0;
    } catch {
      return false;
    }
  }

  async function runRequest(
    history: ChatMessage[],
    branch: BranchRunOptions | null,
    newQuestion: boolean,
    prepared: { messages: RequestMessage[] } | null,
  ): Promise<ChatMessage | undefined> {
    if (generationRunning) return undefined;
    run += 1;
    const my = run;
    const current = () => my === run;
    const requestGroupId = newId('request');
    generationRunning = true;
    blockedError = null;
    changed();

    const slotId: SlotId = settings.modelSlots[activeSlot] ? activeSlot : 'quick';
    const slot = settings.modelSlots[slotId];
    const model = slot.model.trim();
    const managed = catalogStore.isManagedProvider(slot.provider);
    const provider = managed ? null : settings.providers.find((p) => p.id === slot.provider) ?? null;
    const baseUrl = managed ? serviceBaseUrl(settings.service.baseUrl) : provider?.baseUrl ?? '';
    const lastUser = [...history].reverse().find((m) => m.role === 'user');
    const textAction = lastUser?.action !== undefined && lastUser.actionOutput === 'text';
    const choice = textAction
      ? { searchSource: 'off' as const, managedSearch: false, builtInSearch: false, externalSearch: false, webSearchAvailable: false }
      : webSearchChoice(settings, slotId);
    const pendingLookups = lookups(my, managed, slot.provider, choice.searchSource, choice.externalSearch, baseUrl);

    const end = () => {
      if (!current()) return;
      clearLive();
      changed();
    };

    if (reloadPending) {
      const ok = await reloadFor(history);
      if (!current()) return undefined;
      if (!ok) {
        if (newQuestion) takeBack();
        notify({ key: 'chat-attachments-unavailable', place: 'chat', kind: 'warn', text: text('chatError_attachment_unavailable') });
        end();
        return undefined;
      }
      reloadPending = null;
    }

    const found = await pendingLookups;
    if (!current()) return undefined;

    if (model === '' || (!managed && (!provider || (found.key.trim() === '' && providerKeyRequired(provider.preset, provider.baseUrl))))) {
      const error: ChatMessageError = { message: text(model === '' ? 'noModelSelected' : 'noApiKey'), retryable: false, blocked: true };
      messages = history;
      appendAssistantError(error);
      blockedError = error;
      end();
      return undefined;
    }

    if (managed) {
      const entry = catalogStore.catalogModelById(model);
      if (entry && entry.images === false && hasUnsentImage(lastUser?.context ?? context)) {
        messages = history;
        const noVision = translate('modelNoVision') as unknown as (name: string) => string;
        appendAssistantError({ message: noVision(entry.name || entry.id), retryable: false });
        end();
        return undefined;
      }
    }

    const controller = new AbortController();
    abort = controller;
    let timedOut = false;
    timeoutTimer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, Math.max(MIN_TIMEOUT_SECONDS, settings.advanced.requestTimeoutSeconds) * 1000);
    streaming = true;
    chatStatus = { phase: 'thinking', startedAt: Date.now() };
    sources = [];
    searchNote = '';
    activity = [];
    logActivity(chatStatus);

    const placeholder: ChatMessage = { id: newId('m'), role: 'assistant', content: '' };
    if (lastUser?.actionOutput === 'text' && (lastUser.action === 'improve' || lastUser.action === 'fix')) placeholder.actionOutput = 'text';
    placeholder.modelSlot = slotId;
    placeholder.providerName = managed ? catalogStore.providerDisplayName(slot.provider) : provider?.name || slot.provider;
    placeholder.model = model;
    // The answer is the branch's variant message when no question of the history carries the
    // branch: a new answer variant, or one that takes a failed variant's place.
    if (branch && !history.some((m) => m.branchId === branch.branchId)) placeholder.branchId = branch.branchId;
    if (branch?.fresh) addAlternative(branches, branch.branchId, placeholder);
    messages = [...history, placeholder];
    record = { id: placeholder.id, content: '', reasoning: '' };
    lastFlush = 0;
    changed();

    const now = conversationTime ?? new Date();
    const input: ChatMessagesInput = {
      templates: managed ? serviceTemplates(catalogStore.getCatalog()) : null,
      userSystemPrompt: settings.prompts.systemPrompt,
      responseLength: settings.general.responseLength,
      uiLanguage: settings.general.language,
      mode: slotId,
      now,
      webSearchAvailable: choice.webSearchAvailable,
      context: lastUser?.context ?? [],
      history: historyWindow(history, settings),
      imageHistoryTurns: imageHistoryTurns(catalogStore.getCatalog()),
    };

    let failure: ChatMessageError | null = null;
    const live = () => current() && !controller.signal.aborted;
    try {
      let requestMessages = prepared?.messages;
      if (!requestMessages) {
        requestMessages = buildChatMessages(input);
        if (managed && estimateMessageTokens(requestMessages) > MESSAGE_TOKEN_LIMIT) {
          throw new ChatError(text('chatInputTooLarge'), { retryable: false, code: 'input_too_large', unsent: true });
        }
      }
      const { streamChatCompletion } = await loadChatStream();
      await streamChatCompletion({
        baseUrl,
        ...(provider ? { preset: provider.preset } : {}),
        apiKey: managed ? null : found.key,
        managed,
        authToken: found.token,
        ...(managed && access ? { renewAuthToken: () => access.requestRefresh() } : {}),
        model,
        requestGroupId,
        reasoningEffort: managed ? null : chooseReasoningEffort(slot.reasoningEffort),
        webSearchEnabled: managed ? choice.managedSearch : choice.builtInSearch,
        searchSource: choice.searchSource,
        searchApiKey: found.searchKey,
        resultsPerQuery: settings.webSearch.resultsPerQuery,
        answerLimits: answerLimits(input),
        outputRules: outputRules(input),
        messages: requestMessages,
        signal: controller.signal,
        onDelta: (piece) => {
          if (!live() || !record) return;
          const first = record.content === '';
          record.content += piece;
          if (first) {
            const writing: ChatStatus = { phase: 'writing', startedAt: Date.now() };
            chatStatus = writing;
            logActivity(writing);
            flush();
            changed();
          } else scheduleFlush();
        },
        onResetText: () => {
          if (!live() || !record) return;
          record.content = '';
          flush();
        },
        onReasoning: (piece) => {
          if (!live() || !record) return;
          record.reasoning += piece;
          scheduleFlush();
        },
        onStatus: (status) => {
          if (!live()) return;
          chatStatus = status;
          logActivity(status);
          flush();
          changed();
        },
        onSources: (list) => {
          if (!live()) return;
          sources = list;
          changed();
        },
        onSearchNote: (note) => {
          if (!live()) return;
          searchNote = note;
          changed();
        },
      });
      if (managed && current()) markServiceOk();
    } catch (error) {
      if (!current()) return undefined;
      if (timedOut) failure = { message: text('requestTimedOut'), retryable: true };
      else if (error instanceof ChatError && error.message) {
        failure = { message: error.message, retryable: error.retryable };
        if (error.blocked) failure.blocked = true;
        if (error.code !== undefined) failure.code = error.code;
      } else failure = { message: error instanceof Error ? error.message : String(error), retryable: true };
      if (failure.blocked) blockedError = failure;
      // Only an answer of the service tells whether it is reachable, not a refusal of the page's own.
      if (managed && failure.code !== undefined && !(error instanceof ChatError && error.unsent)) {
        if (failure.code === 'service_unreachable') markServiceUnreachable();
        else markServiceOk();
      }
      if (newQuestion && failure.code !== undefined && SIZE_CODES[failure.code]) {
        messages = messages.filter((m) => m.id !== placeholder.id);
        takeBack();
        notify({ key: 'chat-input-too-large', place: 'chat', kind: 'warn', text: text(SIZE_CODES[failure.code]!) });
        abort = null;
        end();
        return undefined;
      }
    }
    if (!current()) return undefined;

    abort = null;
    const endedAt = Date.now();
    activity = activity.map((a) => (a.endedAt === undefined ? { ...a, endedAt } : a));
    const final: ChatMessage = { ...placeholder, content: record?.content ?? '' };
    if (record?.reasoning) final.reasoning = record.reasoning;
    if (failure) final.error = failure;
    final.sources = sources;
    if (searchNote) final.searchNote = searchNote;
    final.activity = activity;
    messages = messages.map((m) => (m.id === placeholder.id ? final : m));
    if (branch) replaceCurrentAlternative(branches, messages, branch.branchId);
    clearLive();
    sources = [];
    searchNote = '';
    activity = [];
    changed();

    const succeeded = final.content.trim() !== '' && !failure;
    if (succeeded && newQuestion) options.onAnswered?.();
    if (settings.history.saveSessions && !(final.content === '' && failure)) persistTurn(slotId, model);
    // Only a new question names the chat; a resent, regenerated or edited answer does not.
    if (succeeded && newQuestion) {
      const firstQuestion = firstQuestionOf(messages.find((m) => m.role === 'user'));
      if (firstQuestion !== '') offerTitle({ sessionId, requestGroupId, firstQuestion, answerStart: final.content });
    }
    return final;
  }

  // ---- operations --------------------------------------------------------------------------

  const busy = () => streaming || generationRunning;

  function startRun(history: ChatMessage[], branch: BranchRunOptions | null, newQuestion: boolean, prepared: { messages: RequestMessage[] } | null) {
    const promise = runRequest(history, branch, newQuestion, prepared);
    promise.catch(() => notify({ key: 'chat-run', place: 'chat', kind: 'error', text: text('headlessFailed') }));
    return promise;
  }

  function send(typed: string, meta: SendMeta = {}, given?: ContextItem[]): boolean {
    const items = given ?? context;
    const content = typed.trim();
    if ((content === '' && items.length === 0) || busy()) return false;
    const rejected = items.find((i) => i.kind === 'rejected');
    if (rejected) {
      // The item's own reason, as its card shows it: a blocked type is no size problem.
      notify({ key: 'chat-context-rejected', place: 'chat', kind: 'warn', text: `${rejected.name}: ${rejected.reason}` });
      return false;
    }
    const question: ChatMessage = { id: newId('m'), role: 'user', content, context: [...items] };
    if (meta.actionOutput === 'text') question.actionOutput = 'text';
    if (meta.action) question.action = meta.action;
    if (meta.displayContent !== undefined) question.displayContent = meta.displayContent;
    draftRestore = null;

    const next = [...messages, question];
    const slotId = activeSlot;
    const slot = settings.modelSlots[slotId];
    let prepared: { messages: RequestMessage[] } | null = null;
    if (catalogStore.isManagedProvider(slot.provider) && !reloadPending) {
      const time = conversationTime ?? new Date();
      const catalog = catalogStore.getCatalog();
      const textAction = question.action !== undefined && question.actionOutput === 'text';
      let built: RequestMessage[] | null = null;
      try {
        built = buildChatMessages({
          templates: serviceTemplates(catalog),
          userSystemPrompt: settings.prompts.systemPrompt,
          responseLength: settings.general.responseLength,
          uiLanguage: settings.general.language,
          mode: slotId,
          now: time,
          webSearchAvailable: !textAction && webSearchChoice(settings, slotId).webSearchAvailable,
          context: question.context ?? [],
          history: historyWindow(next, settings),
          imageHistoryTurns: imageHistoryTurns(catalog),
        });
      } catch {
        // The run builds again and shows the failure on the answer.
      }
      if (built && estimateMessageTokens(built) > MESSAGE_TOKEN_LIMIT) {
        notify({ key: 'chat-input-too-large', place: 'chat', kind: 'warn', text: text('chatInputTooLarge') });
        changed();
        return false;
      }
      if (built) prepared = { messages: built };
      conversationTime = time;
    }

    const first = messages.length === 0;
    messages = next;
    context = [];
    if (first) title = provisionalTitle(messages, settings.promptChips);
    changed();
    if (settings.history.saveSessions && first && persisted.size === 0) persistTurn(slotId, slot.model.trim());
    answer = startRun(next, null, true, prepared);
    return true;
  }

  /** The branch point of the visible message at `index`, that message now carrying its id. */
  function markBranch(index: number): string {
    const branchId = ensureBranch(branches, messages, index);
    messages = messages.map((m, i) => (i === index && m.branchId !== branchId ? { ...m, branchId } : m));
    syncCurrentAlternative(branches, messages, index);
    return branchId;
  }

  function editUserMessage(id: string, typed: string): void {
    if (busy()) return;
    const at = messages.findIndex((m) => m.id === id && m.role === 'user');
    if (at < 0) return;
    const branchId = markBranch(at);
    const old = messages[at]!;
    const trimmed = typed.trim();
    const next: ChatMessage = { ...old, id: newId('m'), branchId };
    if (old.action) {
      const chip = settings.promptChips.find((c) => c.id === old.action)?.prompt;
      const task = chip ?? (old.displayContent ? old.content.slice(0, old.content.length - old.displayContent.length).trimEnd() : old.content);
      next.content = old.actionOutput === 'text' || trimmed === '' ? task : `${task}\n\n${trimmed}`;
      if (trimmed !== '') next.displayContent = trimmed;
      else delete next.displayContent;
    } else next.content = trimmed;
    if (storeLoaded.has(old.id)) storeLoaded.add(next.id);
    addAlternative(branches, branchId, next);
    messages = [...messages.slice(0, at), next];
    changed();
    void startRun(messages, { branchId, anchorIndex: at }, false, null);
  }

  function regenerateAnswer(id: string): void {
    if (busy()) return;
    const at = messages.findIndex((m) => m.id === id && m.role === 'assistant');
    if (at < 0) return;
    const branchId = markBranch(at);
    messages = messages.slice(0, at);
    changed();
    void startRun(messages, { branchId, anchorIndex: at, fresh: true }, false, null);
  }

  function selectVariant(branchId: string, index: number): void {
    if (busy()) return;
    const at = messages.findIndex((m) => m.branchId === branchId);
    if (at < 0) return;
    const point = branches.get(branchId);
    if (!point || !point.alternatives[index]) return;
    syncCurrentAlternative(branches, messages, at);
    const shown = selectAlternative(branches, messages, branchId, index);
    if (!shown) return;
    messages = shown;
    changed();
    if (settings.history.saveSessions) persistView();
  }

  /**
   * Asks the question of the failed answer that ends the chat again. Earlier failed turns stay
   * as they are and go to the model as empty answers, as for any later question: dropping their
   * answers would put their questions and this one back to back. A failed variant is replaced.
   */
  function retry(): void {
    if (busy()) return;
    const at = messages.length - 1;
    const failed = messages[at];
    if (!failed || failed.role !== 'assistant' || !(failed.error || failed.content === '')) return;
    messages = messages.slice(0, at);
    changed();
    const branch = failed.branchId && branches.has(failed.branchId) ? { branchId: failed.branchId, anchorIndex: at } : null;
    void startRun(messages, branch, false, null);
  }

  function stop(): void {
    run += 1;
    abort?.abort();
    abort = null;
    if (record) {
      const { id, content, reasoning } = record;
      messages = messages.map((m) => (m.id === id ? { ...m, content, ...(reasoning ? { reasoning } : {}) } : m));
    }
    clearLive();
    changed();
  }

  function cancelReload(): void {
    reloadToken.cancelled = true;
    reloadToken = { cancelled: false };
  }

  async function openSession(id: string): Promise<OpenSessionResult> {
    if (generationRunning) return 'busy';
    claimSeq += 1;
    const g = claimSeq;
    const stillCurrent = () => g === claimSeq;
    let claim;
    try {
      claim = await claimSession(id, g);
    } catch {
      return stillCurrent() ? 'error' : 'stale';
    }
    if (!stillCurrent() || claim.status === 'stale') return 'stale';
    if (claim.status === 'foreign' || claim.status === 'missing') return claim.status;
    let loaded: { summary: { title: string; titleKind: string; slot: string }; startedAt: string; messages: StoredMessage[]; visiblePath: string[]; branches: BranchSet[] } | null;
    try {
      loaded = (await loadSession(id)) as typeof loaded;
    } catch {
      if (!stillCurrent()) return 'stale';
      await releaseWindowSession(g).catch(() => null);
      return 'error';
    }
    if (!stillCurrent()) return 'stale';
    if (!loaded) {
      await releaseWindowSession(g).catch(() => null);
      return 'missing';
    }

    dropTitleWork();
    const all = fromStoredMessages(loaded.messages);
    const byId = new Map(all.map((m) => [m.id, m]));
    const owner = new Map<string, string>();
    for (const set of loaded.branches) for (const alt of set.alternatives) owner.set(alt.messageId, set.branchId);
    for (const m of all) {
      const branchId = owner.get(m.id);
      if (branchId) m.branchId = branchId;
      else delete m.branchId;
    }
    branches.clear();
    for (const set of loaded.branches) {
      const alternatives = set.alternatives.flatMap((alt) => {
        const message = byId.get(alt.messageId);
        return message ? [{ message, tail: alt.tailIds.flatMap((t) => byId.get(t) ?? []) }] : [];
      });
      if (alternatives.length > 0) branches.set(set.branchId, { alternatives, index: set.selectedIndex });
    }
    sessionId = id;
    title = loaded.summary.title;
    draftRestore = null;
    persisted = new Set(all.map((m) => m.id));
    started = new Date(loaded.startedAt);
    conversationTime = all.length > 0 ? started : null;
    titleRequested = loaded.summary.titleKind !== 'provisional';
    const storedSlot = loaded.summary.slot;
    if (storedSlot === 'quick' || storedSlot === 'deep') activeSlot = slotRule(storedSlot);
    messages = loaded.visiblePath.flatMap((mid) => byId.get(mid) ?? []);
    context = [];
    sources = [];
    searchNote = '';
    activity = [];
    blockedError = null;
    cancelReload();
    storeLoaded = new Set(all.map((m) => m.id));
    changed();

    const token = reloadToken;
    const visible = messages;
    const reload = (async () => {
      const missing = await reloadAttachments(visible, () => token.cancelled);
      if (!token.cancelled) missing.push(...(await reloadAttachments(all, () => token.cancelled)));
      return missing;
    })();
    const pending = reload.then(
      (missing) => {
        if (token !== reloadToken || !stillCurrent()) return;
        if (missing.length > 0) {
          notify({ key: 'chat-attachments-unavailable', place: 'chat', kind: 'warn', text: text('chatError_attachment_unavailable') });
          return;
        }
        if (reloadPending === pending) reloadPending = null;
        changed();
      },
      () => {
        if (token !== reloadToken) return;
        notify({ key: 'chat-attachments-unavailable', place: 'chat', kind: 'warn', text: text('chatError_attachment_unavailable') });
      },
    );
    reloadPending = pending;
    return 'opened';
  }

  function reset(): void {
    run += 1;
    claimSeq += 1;
    cancelReload();
    reloadPending = null;
    abort?.abort();
    abort = null;
    clearLive();
    blockedError = null;
    sources = [];
    searchNote = '';
    activity = [];
    branches.clear();
    void releaseWindowSession(claimSeq).catch(() => null);
    sessionId = newId('session');
    title = NEW_CHAT_TITLE;
    persisted = new Set();
    titleRequested = false;
    dropTitleWork();
    conversationTime = null;
    draftRestore = null;
    activeSlot = slotRule('quick');
    context = [];
    messages = [];
    storeLoaded = new Set();
    started = new Date();
    changed();
  }

  // Writing on under the old id would bring the deleted session back with only the new turns.
  function sessionDeleted(id: string): boolean {
    deleted.add(id);
    if (id !== sessionId) return false;
    reset();
    options.onShownSessionDeleted?.();
    return true;
  }

  function updateSettings(next: AppSettings): void {
    const hadProvider = settings.providers.length > 0;
    settings = next;
    const asked = messages.some((m) => m.role === 'user');
    if (startedWithoutProvider && !hadProvider && next.providers.length > 0 && !asked) activeSlot = 'quick';
    else activeSlot = slotRule(activeSlot);
    changed();
  }

  const unsubscribeCatalog = catalogStore.onCatalogChanged(() => updateSettings(settings));
  const unsubscribeSession = access?.onSessionChanged?.(() => {
    if (generationRunning) stop();
  });

  return {
    getState,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setContext(next) {
      context = next;
      changed();
    },
    setTitle(next) {
      title = next;
      changed();
    },
    setActiveSlot(slot) {
      activeSlot = slotRule(slot);
      changed();
    },
    updateSettings,
    send,
    editUserMessage,
    regenerateAnswer,
    selectVariant,
    retry,
    stop,
    openSession,
    reset,
    sessionDeleted,
    get whenPersisted() {
      return chain;
    },
    get whenArchived() {
      return chain.then(() => titleWork);
    },
    get saveFailed() {
      return saveFailed;
    },
    get whenAnswer() {
      return answer;
    },
    dispose() {
      unsubscribeCatalog();
      unsubscribeSession?.();
      listeners.clear();
    },
  };
}
