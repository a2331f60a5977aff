// The chat window: one conversation with the title bar, the message list, the composer dock,
// the notices and the lazily loaded panels. The back-end builds the window hidden; this page
// decides when it is shown and takes over the capture that opened it.
import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type MouseEvent as ReactMouseEvent } from 'react';
import { accountController } from '../../account/accountController';
import {
  applyChatWindowSettings,
  cancelPreparedOverlays,
  closeOverlays,
  detectContext,
  discardWindow,
  ensureWindowOnScreen,
  getAppMetadata,
  hideWindow,
  logFrontendDiagnostics,
  minimizeWindow,
  onNativeDragDrop,
  onRegionSelected,
  onSessionDeleted,
  onWindowFocusChanged,
  openOverlays,
  peekSystemScreenshot,
  pickFiles,
  prepareOverlays,
  restoreFocus,
  revealWindow,
  setAlwaysOnTop,
  setDiagnosticsEnabled,
  setDiagnosticsEndpoint,
  setDiagnosticsLogLevel,
  setDiagnosticsTrace,
  showPreparedOverlays,
  startSystemScreenshot,
  startWindowResize,
  takePendingStartup,
  takeSystemScreenshot,
  writeClipboardText,
  type PendingStartup,
} from '../../bridge';
import { getHost, isInApplication } from '../../bridge/hostHolder';
import { toBase64 } from '../../bridge/base64';
import { createChatController, type ChatController, type ChatState, type SendMeta } from '../../chat/chatController';
import { exportChatMarkdown } from '../../chat/chatExport';
import { catalogStore } from '../../engine/managedCatalog';
import { serviceBaseUrl } from '../../engine/serviceBase';
import { serviceLimitsStore } from '../../engine/serviceLimits';
import { markServiceOk, onServiceStateChanged, serviceState } from '../../engine/serviceState';
import { useTranslate } from '../../i18n';
import { translate } from '../../i18n/translate';
import { isBareUuid, setIngestionLimits, textItem, DEFAULT_TEXT_LIMIT } from '../../ingestion/contextItems';
import { dismiss, FloatingNoticeHost, InlineNoticeHost, notify, PanelNoticeHost, setNoticeView, ViewBoundary } from '../../notices';
import { usePageServices, takeResetFollowerMark } from '../../services';
import { flushSettings, MANAGED_PROVIDER, showLoadFailure, type AppSettings } from '../../settings';
import { whenIdle } from '../../shell/scheduleDaily';
import { usePlatformCapabilities } from '../../shell/usePlatformCapabilities';
import type { HistoryPanelProps, OnboardingPanelProps, SettingsPanelProps, SettingsSection, TourProps } from '../panels/types';
import { useAppliedTheme } from '../useAppliedTheme';
import { useSettings } from '../useSettings';
import { dragWindowFrom } from '../windowDrag';
import { createAttachments, type BusyFile } from './attachments';
import { waitForCaptureOutcome, type CaptureOutcome } from './captureOutcome';
import { Composer, type ComposerHandle } from './Composer';
import { ReportDialog, sendChatReport } from './ReportDialog';
import { StateBanner, type Banner } from './StateBanner';
import { attachmentLimit, COPIED_MS, fileSizeLimitMb, isBetaVersion } from './rules';
import { FallbackTitleBar, TitleBar } from './TitleBar';
import './chat.css';

const loadSettingsPanel = () => import('../panels/SettingsPanel');
const loadHistoryPanel = () => import('../panels/HistoryPanel');
const loadOnboarding = () => import('../panels/OnboardingPanel');
// The message list brings the answer renderer; the empty window paints without it.
const loadMessageList = () => import('./MessageList');
const MessageList = lazy(() => loadMessageList().then((m) => ({ default: m.MessageList })));
const SettingsPanel = lazy(loadSettingsPanel);
const HistoryPanel = lazy(loadHistoryPanel);
const OnboardingPanel = lazy(loadOnboarding);
const Tour = lazy(() => loadOnboarding().then((m) => ({ default: m.Tour })));

const MIB = 1024 * 1024;
const HANDLES = ['North', 'South', 'West', 'East', 'NorthWest', 'NorthEast', 'SouthWest', 'SouthEast'] as const;

/** Presses here never move the window. */
const NOT_DRAGGABLE = [
  'button', 'a', 'input', 'textarea', 'select', 'label',
  '[role="button"]', '[role="menu"]', '[role="menuitem"]',
  '[contenteditable]:not([contenteditable="false"])',
  '.user-bubble', '.markdown', '.answer', 'pre', 'code',
  '[data-no-drag]', '.resize-handle', '.tour', '.panel',
].join(',');

const EDITABLE = 'input, textarea, select, [contenteditable]:not([contenteditable="false"])';

interface PageStart {
  pending: Promise<PendingStartup>;
  /** The capture outcome, awaited from the moment the pending start was taken. */
  outcome: Promise<CaptureOutcome | null> | null;
  resetFollower: boolean;
}

// What the page takes once at its start, kept per host: a render that runs twice must not take it twice.
const pageStarts = new WeakMap<object, PageStart>();
const NO_HOST = {};

function pageStart(): PageStart {
  const key: object = isInApplication() ? getHost() : NO_HOST;
  let start = pageStarts.get(key);
  if (!start) {
    const created: PageStart = { pending: Promise.resolve(null), outcome: null, resetFollower: takeResetFollowerMark() };
    created.pending = Promise.resolve().then(takePendingStartup).then(
      (pending) => {
        if (pending?.kind === 'retention' && !pending.text) return null;
        if (pending?.kind === 'capture') created.outcome = waitForCaptureOutcome(pending.sequence);
        return pending;
      },
      () => null,
    );
    start = created;
    pageStarts.set(key, start);
  }
  return start;
}

function useChatController(settings: AppSettings, onAnswered: () => void, onShownSessionDeleted: () => void): [ChatController, ChatState] {
  const ref = useRef<ChatController | null>(null);
  const answered = useRef(onAnswered);
  answered.current = onAnswered;
  const shownDeleted = useRef(onShownSessionDeleted);
  shownDeleted.current = onShownSessionDeleted;
  ref.current ??= createChatController({ settings, onAnswered: () => answered.current(), onShownSessionDeleted: () => shownDeleted.current() });
  const controller = ref.current;
  useEffect(() => controller.updateSettings(settings), [controller, settings]);
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  return [controller, state];
}

const ignore = () => {};
const quietly = (p: Promise<unknown>) => void p.catch(ignore);

function slotTooltip(settings: AppSettings, slotId: 'quick' | 'deep'): string {
  const slot = settings.modelSlots[slotId];
  const managed = catalogStore.isManagedProvider(slot.provider);
  const configured = settings.providers.find((p) => p.id === slot.provider);
  const provider = managed ? catalogStore.providerDisplayName(slot.provider) : (configured?.name ?? 'Unconfigured');
  const model = (slot.model.trim() && (catalogStore.catalogModelById(slot.model)?.name || slot.model)) || 'No model';
  return `${provider} · ${model}`;
}

export function ChatWindow() {
  const t = useTranslate();
  const current = useSettings();
  useAppliedTheme(current);
  const { ready, loadStatus, settings, systemReady } = current;
  const language = settings.general.language;
  useEffect(showLoadFailure, [ready, loadStatus, language]);
  const caps = usePlatformCapabilities();
  const nativeDecorations = caps?.nativeWindowDecorations === true;
  const insertionAvailable = caps?.applyText !== false;

  const params = useMemo(() => new URLSearchParams(window.location.search), []);
  const openedForCapture = params.get('capture') === '1';
  const mode = params.get('mode');

  const [captureHandled, setCaptureHandled] = useState(!openedForCapture);
  const services = usePageServices({ ready, loadStatus, settings, captureHandled, update: current.update });
  // It stays with the conversation: posted while a panel is open, it waits there until the chat is in front.
  const [chat, state] = useChatController(settings, services.answered, () =>
    notify({ key: 'chat-session-deleted', kind: 'info', place: 'chat', text: translate('chatSessionDeleted') }),
  );
  const [busy, setBusy] = useState<BusyFile[]>([]);
  const [nativeDrag, setNativeDrag] = useState(false);
  const [settingsPanel, setSettingsPanel] = useState<{ section: SettingsSection; focusDiagnostics: boolean } | null>(
    mode === 'settings' ? { section: 'General', focusDiagnostics: false } : null,
  );
  const [historyOpen, setHistoryOpen] = useState(false);
  const [onboardingOpen, setOnboardingOpen] = useState(mode === 'onboarding');
  const [tourOpen, setTourOpen] = useState(false);
  const [reportOpen, setReportOpen] = useState(false);
  const [chatCopied, setChatCopied] = useState(false);
  const [version, setVersion] = useState<string | null>(null);
  const [service, setService] = useState(serviceState);
  const [account, setAccount] = useState(() => accountController().getAccountState());
  const [accountKnown, setAccountKnown] = useState(false);
  const [catalog, setCatalog] = useState(() => catalogStore.getCatalog());
  const composer = useRef<ComposerHandle>(null);
  const largeWarned = useRef(false);
  const captureRunning = useRef(false);
  const captureCounter = useRef(0);
  const startDone = useRef(false);
  const takenScreenshots = useRef(new Set<number>());
  const closeSettingsAfterSignIn = useRef(false);
  const latest = useRef({ settings, ready, state });
  latest.current = { settings, ready, state };

  const panelOpen = settingsPanel !== null || historyOpen || onboardingOpen || tourOpen;
  // The tour walks over the conversation; the other panels stand in front of it, and the notices
  // about the conversation wait behind them.
  const noticeView = settingsPanel !== null || historyOpen || onboardingOpen ? 'panel' : 'chat';
  useLayoutEffect(() => setNoticeView(noticeView), [noticeView]);

  // It speaks of the empty chat: once a question is sent or a chat is opened, it is said for nothing.
  const conversationShown = state.messages.length > 0;
  useEffect(() => {
    if (conversationShown) dismiss('chat-session-deleted');
  }, [conversationShown]);

  if (state.context.length === 0) largeWarned.current = false;

  const attachments = useMemo(
    () =>
      createAttachments({
        context: () => chat.getState().context,
        setContext: (items) => chat.setContext(items),
        limit: () => attachmentLimit(latest.current.settings.advanced.maxFilesPerMessage),
        largeWarned: () => largeWarned.current,
        setLargeWarned: () => void (largeWarned.current = true),
        setBusy,
      }),
    [chat],
  );

  // ---- start step ------------------------------------------------------------------------

  // Taken at mount, so a capture's outcome is awaited while the settings still load.
  const start = pageStart();
  const resetFollower = start.resetFollower;

  const show = useCallback(() => quietly(revealWindow()), []);

  const applyContext = useCallback(
    async (found: { kind?: unknown; text?: unknown; paths?: unknown; ticket?: unknown }): Promise<boolean> => {
      if (found.kind === 'text' && typeof found.text === 'string') {
        if (!isBareUuid(found.text)) attachments.add([textItem(found.text, 'Selection')]);
        return true;
      }
      if (found.kind === 'files' && Array.isArray(found.paths) && typeof found.ticket === 'string') {
        void attachments.readPaths(found.paths as string[], found.ticket);
        return true;
      }
      if (found.kind === 'targetBlocked') {
        notify({ key: 'context-target-blocked', kind: 'warn', place: 'chat', text: translate('contextTargetBlocked') });
        return true;
      }
      return false;
    },
    [attachments],
  );

  const applyOutcome = useCallback(
    async (outcome: CaptureOutcome | null) => {
      if (!outcome || outcome.kind === 'reveal') return show();
      switch (outcome.kind) {
        case 'text':
        case 'files':
          await applyContext(outcome);
          return show();
        case 'targetBlocked':
          notify({ key: 'context-target-blocked', kind: 'warn', place: 'chat', text: translate('contextTargetBlocked') });
          if (!outcome.fallbackStarted) show();
          return;
        case 'error':
          notify({ key: 'context-capture-failed', kind: 'warn', place: 'chat', text: translate('contextCaptureFailed') });
          return show();
        default:
          // The screenshot arrives as an event.
          return;
      }
    },
    [applyContext, show],
  );

  const pageSideCapture = useCallback(async () => {
    const s = latest.current.settings;
    const run = (captureCounter.current += 1);
    await closeOverlays().catch(ignore);
    const overlay = s.shortcuts.captureScreenshot && s.advanced.screenshotMethod === 'overlay';
    const prepared = overlay ? prepareOverlays().catch(() => [] as unknown[]) : null;
    let found: Record<string, unknown> | null = null;
    try {
      found = await detectContext({ useSelectedText: s.shortcuts.useSelectedText, useExplorerFiles: s.shortcuts.useExplorerFiles });
    } catch (error) {
      if (String(error instanceof Error ? error.message : error).includes('permission')) {
        notify({ key: 'context-permission', kind: 'warn', place: 'chat', text: translate('contextPermissionMissing') });
      }
    }
    if (found && found.kind !== 'none' && (await applyContext(found))) {
      if (prepared && captureCounter.current === run) quietly(cancelPreparedOverlays());
      return show();
    }
    if (!s.shortcuts.captureScreenshot) return show();
    if (overlay) {
      try {
        const screens = (await prepared) ?? [];
        if (screens.length > 0) await showPreparedOverlays();
        else await openOverlays();
      } catch {
        show();
      }
      return;
    }
    try {
      await startSystemScreenshot();
    } catch {
      try {
        await openOverlays();
      } catch {
        show();
      }
    }
  }, [applyContext, show]);

  const handleCapture = useCallback(
    async (outcome: Promise<CaptureOutcome | null>) => {
      captureRunning.current = true;
      await closeOverlays().catch(ignore);
      chat.reset();
      await applyOutcome(await outcome);
      setCaptureHandled(true);
      captureRunning.current = false;
    },
    [applyOutcome, chat],
  );

  useEffect(() => {
    if (!ready || !systemReady || startDone.current) return;
    startDone.current = true;
    void start.pending.then(async (pending) => {
      if (pending?.kind === 'restore') {
        // The page was loaded again under an open window: it keeps its place and visibility and
        // shows the chat it had, saying so.
        setCaptureHandled(true);
        const opened = await chat.openSession(pending.sessionId);
        if (opened === 'opened') notify({ key: 'chat-restored', kind: 'info', place: 'chat', text: translate('chatRestored') });
        else if (opened === 'missing' || opened === 'error') notify({ key: 'history-open-failed', kind: 'error', text: translate('historyOpenFailed') });
        return;
      }
      if (pending?.kind === 'retention') {
        chat.reset();
        attachments.add([textItem(pending.text, 'Clipboard')]);
        show();
      } else if (pending?.kind === 'capture') {
        await handleCapture(start.outcome ?? waitForCaptureOutcome(pending.sequence));
      } else if (openedForCapture) {
        // After the current event, so the first render has settled.
        await new Promise((resolve) => setTimeout(resolve, 0));
        captureRunning.current = true;
        await pageSideCapture();
        captureRunning.current = false;
        setCaptureHandled(true);
      } else {
        show();
      }
      if (mode === 'settings' || mode === 'onboarding' || openedForCapture || resetFollower) return;
      if (!latest.current.settings.onboardingCompleted) setOnboardingOpen(true);
    });
  }, [ready, systemReady, chat, attachments, show, handleCapture, pageSideCapture, openedForCapture, mode, resetFollower, start]);

  // ---- events ----------------------------------------------------------------------------

  useEffect(() => {
    let live = true;
    const offs: (() => void)[] = [];
    const keep = (p: Promise<() => void>) => p.then((off) => (live ? offs.push(off) : off()), ignore);
    const failed = () => notify({ key: 'context-capture-failed', kind: 'warn', place: 'chat', text: translate('contextCaptureFailed') });
    const fromRequest = (requestId: number) => {
      if (takenScreenshots.current.has(requestId)) return;
      takenScreenshots.current.add(requestId);
      show();
      attachments
        .addImage('Screenshot.png', async () => `data:image/png;base64,${toBase64(await takeSystemScreenshot(requestId))}`)
        .catch(failed);
    };
    void keep(
      onRegionSelected((region) => {
        if (region === null) {
          void restoreFocus()
            .catch(ignore)
            .then(() => discardWindow())
            .catch(ignore);
        } else if (typeof region === 'string') {
          show();
          attachments.addImage('Screenshot.png', `data:image/png;base64,${region}`).catch(failed);
        } else if (typeof region?.requestId === 'number') {
          fromRequest(region.requestId);
        }
      }).then((off) => {
        peekSystemScreenshot().then((id) => typeof id === 'number' && live && fromRequest(id), ignore);
        return off;
      }),
    );
    void keep(
      onSessionDeleted((id) => {
        chat.sessionDeleted(id);
      }),
    );
    void keep(
      onNativeDragDrop((drop) => {
        if (drop.type === 'enter') setNativeDrag(Boolean(drop.paths?.length));
        else setNativeDrag(false);
        if (drop.type === 'drop' && drop.paths?.length && drop.ticket) void attachments.readPaths(drop.paths, drop.ticket);
      }),
    );
    void keep(
      // A page outside the program has no window to watch.
      Promise.resolve().then(() =>
        onWindowFocusChanged((focused) => {
          if (!focused) return;
          quietly(ensureWindowOnScreen());
          if (!panelOpenRef.current && latest.current.ready) composer.current?.focus();
        }),
      ),
    );
    offs.push(onServiceStateChanged(setService));
    offs.push(catalogStore.onCatalogChanged(setCatalog));
    const accounts = accountController();
    offs.push(accounts.onAccountChanged(setAccount));
    accounts.initAccount().then(
      () => live && (setAccount(accounts.getAccountState()), setAccountKnown(true)),
      () => live && setAccountKnown(true),
    );
    getAppMetadata().then((meta) => live && setVersion(typeof meta?.version === 'string' ? meta.version : null), ignore);
    return () => {
      live = false;
      for (const off of offs.splice(0)) off();
    };
  }, [attachments, show, chat]);

  const panelOpenRef = useRef(panelOpen);
  panelOpenRef.current = panelOpen;

  // After sign-in the settings panel that asked for it closes again.
  useEffect(() => {
    if (account.session && closeSettingsAfterSignIn.current) {
      closeSettingsAfterSignIn.current = false;
      setSettingsPanel(null);
    }
  }, [account.session]);

  // ---- window settings -------------------------------------------------------------------

  const serviceUrl = serviceBaseUrl(settings.service.baseUrl);
  useEffect(() => {
    if (!ready) return;
    quietly(setAlwaysOnTop(settings.general.alwaysOnTop));
    quietly(applyChatWindowSettings(settings.general as unknown as Record<string, unknown>));
    const { limitMb, lowered } = fileSizeLimitMb(settings.advanced.maxFileSizeMb, serviceLimitsStore.serviceLimitsFor(serviceUrl)?.maxFileBytes ?? null);
    setIngestionLimits(DEFAULT_TEXT_LIMIT, settings.advanced.imageDownscaleLimit, limitMb * MIB);
    if (lowered && loadStatus !== 'error') current.update((s) => ({ ...s, advanced: { ...s.advanced, maxFileSizeMb: limitMb } }));
    quietly(setDiagnosticsEndpoint(`${serviceUrl}/diagnostics`));
    quietly(setDiagnosticsEnabled(settings.diagnostics.enabled));
    quietly(setDiagnosticsTrace(settings.diagnostics.trace));
    quietly(setDiagnosticsLogLevel(settings.advanced.logLevel));
  }, [ready, settings, serviceUrl, loadStatus]);

  // The managed catalogue and the service limits, once ready (after a capture window's capture step);
  // then the panels are preloaded while the browser is idle.
  useEffect(() => {
    if (!ready || !captureHandled) return;
    void catalogStore.refreshCatalog(serviceUrl).catch(ignore);
    void serviceLimitsStore.refreshServiceLimits(serviceUrl).catch(ignore);
    return whenIdle(() => {
      void loadMessageList().catch(ignore);
      void loadSettingsPanel().catch(ignore);
      void loadHistoryPanel().catch(ignore);
    });
  }, [ready, captureHandled, serviceUrl]);

  // ---- notices of the window -------------------------------------------------------------

  useEffect(() => {
    if (!ready) return;
    const d = settings.diagnostics;
    if (!panelOpen && d.enabled && !d.firstRunNoticeShown) {
      const shown = () => current.update((s) => ({ ...s, diagnostics: { ...s.diagnostics, firstRunNoticeShown: true } }));
      notify({
        key: 'diagnostics-first-run',
        kind: 'info',
        persistent: true,
        text: t('diagnosticsHintText'),
        action: {
          label: t('settings'),
          run: () => {
            setSettingsPanel({ section: 'Advanced', focusDiagnostics: true });
            setHistoryOpen(false);
            shown();
            dismiss('diagnostics-first-run');
          },
        },
        onClose: shown,
      });
    } else {
      dismiss('diagnostics-first-run');
    }
  }, [ready, panelOpen, settings.diagnostics, t]);

  useEffect(() => {
    if (!ready || panelOpen || resetFollower) return;
    if (settings.onboardingCompleted && !settings.readyNoticeShown) {
      notify({ key: 'onboarding-ready', kind: 'success', place: 'chat', text: String(translate('onboardingTryTip')(settings.shortcuts.context.accelerator)) });
      current.update((s) => ({ ...s, readyNoticeShown: true }));
    }
  }, [ready, panelOpen, resetFollower, settings.onboardingCompleted, settings.readyNoticeShown]);

  // ---- actions ---------------------------------------------------------------------------

  // Closing the settings panel saves its pending edits at once.
  const closeSettings = useCallback(() => {
    setSettingsPanel(null);
    void flushSettings();
  }, []);

  const send = useCallback(
    (text: string, meta?: SendMeta): boolean => {
      const s = latest.current.settings;
      const slot = s.modelSlots[chat.getState().activeSlot];
      if (accountKnownRef.current && !accountController().getAccountState().session && catalogStore.isManagedProvider(slot.provider)) {
        setSettingsPanel({ section: 'Account', focusDiagnostics: false });
        closeSettingsAfterSignIn.current = true;
        return false;
      }
      services.beforeSend();
      return chat.send(text, meta);
    },
    [chat, services],
  );
  const accountKnownRef = useRef(accountKnown);
  accountKnownRef.current = accountKnown;

  // Closing the last window may end the program: a settings change that is still unsaved (or
  // whose write failed) gets its save first.
  const closeWindow = useCallback(() => {
    quietly(closeOverlays());
    void flushSettings()
      .catch(ignore)
      .then(() => quietly(hideWindow()));
  }, []);

  const newChat = () => {
    setHistoryOpen(false);
    closeSettings();
    chat.reset();
  };

  const copyChat = async () => {
    try {
      // The export removes citation markers from the answers.
      await writeClipboardText(exportChatMarkdown(new Date(), [], state.messages).markdown);
      setChatCopied(true);
      setTimeout(() => setChatCopied(false), COPIED_MS);
    } catch {
      notify({ key: 'copy-chat', kind: 'error', place: 'chat', text: t('copyChatFailed') });
    }
  };

  const attach = async () => {
    try {
      const picked = await pickFiles();
      if (picked && picked.paths.length > 0) await attachments.readPaths(picked.paths, picked.ticket);
    } catch (error) {
      quietly(logFrontendDiagnostics('warn', `pick files failed: ${error instanceof Error ? error.message : String(error)}`));
    }
  };

  // "opened" and "foreign" close the panel (the panel closes itself on true); "stale" keeps it.
  const selectSession = async ({ id }: { id: string }): Promise<boolean> => {
    const result = await chat.openSession(id);
    if (result === 'busy') {
      notify({ key: 'history-open-busy', kind: 'warn', text: t('historyOpenBusy'), action: { label: t('stop'), run: () => chat.stop() } });
    } else if (result === 'missing' || result === 'error') {
      notify({ key: 'history-open-failed', kind: 'error', text: t('historyOpenFailed') });
    }
    return result === 'opened' || result === 'foreign';
  };

  // A blocked error that needs a sign-in opens the account section instead of a banner.
  useEffect(() => {
    if (state.blockedError?.code === 'not_authenticated') setSettingsPanel({ section: 'Account', focusDiagnostics: false });
  }, [state.blockedError]);

  // ---- keyboard, focus and dragging ------------------------------------------------------

  const recordingShortcut = useRef(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        if (historyOpen || tourOpen) return;
        if (onboardingOpen || settingsPanel) {
          if (e.defaultPrevented || recordingShortcut.current) return;
          if (onboardingOpen) closeWindow();
          else closeSettings();
          return;
        }
        if (e.defaultPrevented) return;
        e.preventDefault();
        closeWindow();
        return;
      }
      if (panelOpen || !latest.current.ready || e.isComposing || e.defaultPrevented) return;
      const target = e.target as Element | null;
      if (target?.closest?.(EDITABLE)) return;
      const altGr = e.getModifierState?.('AltGraph');
      if ((e.ctrlKey || e.altKey || e.metaKey) && !altGr) return;
      if (e.key.length !== 1) return;
      if (e.key === ' ' && target?.closest?.('button, a')) return;
      e.preventDefault();
      composer.current?.insertText(e.key);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [historyOpen, tourOpen, onboardingOpen, settingsPanel, panelOpen, closeWindow, closeSettings]);

  const onMouseDown = (e: ReactMouseEvent) => {
    if (!nativeDecorations) dragWindowFrom(e.nativeEvent, NOT_DRAGGABLE);
  };

  const onClick = (e: ReactMouseEvent) => {
    if (e.button !== 0 || panelOpen || !ready || e.ctrlKey || e.shiftKey || e.altKey || e.metaKey) return;
    const target = e.target as Element;
    if (target.closest(EDITABLE) || target.closest('button, a, [role="button"], .panel, .dialog')) return;
    if (window.getSelection()?.toString()) return;
    composer.current?.focus();
  };

  // ---- state banner ----------------------------------------------------------------------

  const slot = settings.modelSlots[state.activeSlot];
  const managedSlot = catalogStore.isManagedProvider(slot.provider) || slot.provider === MANAGED_PROVIDER;
  const banner = useMemo((): Banner | null => {
    const blocked = state.blockedError;
    if (blocked && blocked.code !== 'not_authenticated') {
      return { kind: 'blocked', text: blocked.message, settings: !blocked.code || blocked.code === 'invalid_base_url' };
    }
    if (service === 'service_down' && managedSlot) {
      const ownKey = settings.providers.some((p) => p.keyPresent);
      return { kind: 'down', text: `${t('serviceUnreachable')}${ownKey ? ` ${t('serviceStateOwnKeyWorks')}` : ''}` };
    }
    const status = catalog?.system?.status_message?.trim() || account.account?.status_message?.trim();
    return status ? { kind: 'status', text: status } : null;
  }, [state.blockedError, service, managedSlot, settings.providers, catalog, account.account, t]);
  // While an answer streams only the first two kinds may newly appear; a banner already shown stays.
  const shownBanner = useRef(banner);
  if (!state.streaming || banner === null || banner.kind !== 'status' || shownBanner.current?.kind === 'status') shownBanner.current = banner;
  const visibleBanner = shownBanner.current;

  // ---- render ----------------------------------------------------------------------------

  const inertChat = panelOpen || reportOpen;
  const inert = (on: boolean) => (on ? { inert: '' as unknown as boolean } : {});

  return (
    <main
      data-view="chat"
      className="app-shell chat-window"
      data-native-drop={nativeDrag ? 'true' : undefined}
      data-native-frame={nativeDecorations ? '' : undefined}
      onMouseDown={onMouseDown}
      onClick={onClick}
    >
      {nativeDecorations
        ? null
        : HANDLES.map((edge) => (
            <div
              key={edge}
              className="resize-handle"
              data-edge={edge}
              aria-hidden="true"
              onMouseDown={(e) => {
                if (e.button !== 0) return;
                e.preventDefault();
                e.stopPropagation();
                quietly(startWindowResize(edge));
              }}
            />
          ))}
      <div {...inert(tourOpen)}>
        <ViewBoundary
          view="title bar"
          fallback={<FallbackTitleBar nativeDecorations={nativeDecorations} onMinimize={() => quietly(minimizeWindow())} onClose={closeWindow} />}
        >
          <TitleBar
            nativeDecorations={nativeDecorations}
            empty={state.messages.length === 0}
            hasMessages={state.messages.length > 0}
            beta={isBetaVersion(version)}
            copied={chatCopied}
            historyOpen={historyOpen}
            settingsOpen={settingsPanel !== null}
            onNewChat={newChat}
            onHistory={() => {
              setHistoryOpen(!historyOpen);
              closeSettings();
            }}
            onSettings={() => (settingsPanel ? closeSettings() : setSettingsPanel({ section: 'General', focusDiagnostics: false }))}
            onCopyChat={() => void copyChat()}
            onReport={() => setReportOpen(true)}
            onMinimize={() => quietly(minimizeWindow())}
            onClose={closeWindow}
          />
        </ViewBoundary>
      </div>
      <section className="chat-surface" {...inert(inertChat)}>
        {state.messages.length === 0 ? (
          <div className="empty-state">
            <div className="empty-logo" aria-hidden="true">
              <Logo />
            </div>
            <h1>{t('emptyChat')}</h1>
            <p>{t('emptyChatHint')}</p>
          </div>
        ) : (
          // Changed messages (a new answer, another chat) give a failed list another try.
          <ViewBoundary view="message list" resetKey={state.messages}>
            <Suspense fallback={null}>
              <MessageList
                messages={state.messages}
                streaming={state.streaming}
                streamingContent={state.streamingContent}
                activity={state.activity}
                sources={state.sources}
                searchNote={state.searchNote}
                variants={state.variants}
                chips={settings.promptChips}
                insertionAvailable={insertionAvailable}
                onEdit={chat.editUserMessage}
                onRegenerate={chat.regenerateAnswer}
                onSelectVariant={chat.selectVariant}
                onRetry={chat.retry}
              />
            </Suspense>
          </ViewBoundary>
        )}
      </section>
      <footer className="composer-dock" data-dock="composer" {...inert(inertChat)}>
        <ViewBoundary view="floating notices">
          <FloatingNoticeHost />
        </ViewBoundary>
        <ViewBoundary view="inline notices">
          <InlineNoticeHost />
        </ViewBoundary>
        <ViewBoundary view="state banner">
          <StateBanner
            banner={visibleBanner}
            onSettings={() => setSettingsPanel({ section: 'General', focusDiagnostics: false })}
            onRetry={markServiceOk}
          />
        </ViewBoundary>
        {/* A new chat gives a failed composer another try. */}
        <ViewBoundary view="composer" resetKey={state.sessionId}>
          <Composer
            ref={composer}
            ready={ready}
            streaming={state.streaming}
            context={state.context}
            busy={busy}
            draftRestore={state.draftRestore}
            activeSlot={state.activeSlot}
            slotTooltip={slotTooltip(settings, state.activeSlot)}
            chips={settings.promptChips}
            pasteThreshold={settings.advanced.pasteThreshold}
            attachments={attachments}
            onSend={send}
            onStop={chat.stop}
            onToggleSlot={() => chat.setActiveSlot(state.activeSlot === 'quick' ? 'deep' : 'quick')}
            onAttach={() => void attach()}
            onRemove={(id) => chat.setContext(chat.getState().context.filter((c) => c.id !== id))}
            onToggleText={(id) =>
              chat.setContext(chat.getState().context.map((c) => (c.id === id && c.kind === 'image' ? { ...c, sendAsText: !c.sendAsText } : c)))
            }
          />
        </ViewBoundary>
      </footer>
      <Suspense fallback={null}>
        {settingsPanel ? (
          <ViewBoundary view="settings" onFailed={closeSettings}>
            <SettingsPanel
              {...({
                settings,
                section: settingsPanel.section,
                focusDiagnostics: settingsPanel.focusDiagnostics,
                update: current.update,
                onStartIntroduction: () => {
                  closeSettings();
                  setOnboardingOpen(true);
                },
                onClose: closeSettings,
                onShortcutRecording: (active) => void (recordingShortcut.current = active),
              } satisfies SettingsPanelProps)}
            />
          </ViewBoundary>
        ) : null}
        {historyOpen ? (
          <ViewBoundary view="history" onFailed={() => setHistoryOpen(false)}>
            <HistoryPanel
              {...({
                currentSessionId: state.sessionId,
                onSelect: selectSession,
                onRenamed: (id, title) => id === chat.getState().sessionId && chat.setTitle(title),
                onClose: () => setHistoryOpen(false),
              } satisfies HistoryPanelProps)}
            />
          </ViewBoundary>
        ) : null}
        {onboardingOpen ? (
          <ViewBoundary view="onboarding" onFailed={() => setOnboardingOpen(false)}>
            <OnboardingPanel
              {...({
                settings,
                update: current.update,
                onComplete: (collected) => {
                  if (!latest.current.settings.onboardingCompleted) current.update({ ...collected, onboardingCompleted: true });
                  setOnboardingOpen(false);
                  setTourOpen(true);
                },
              } satisfies OnboardingPanelProps)}
            />
          </ViewBoundary>
        ) : null}
        {tourOpen ? (
          <ViewBoundary view="tour" onFailed={() => setTourOpen(false)}>
            <Tour
              {...({
                onEnd: () => {
                  setTourOpen(false);
                  if (latest.current.settings.readyNoticeShown) {
                    notify({ key: 'onboarding-try', kind: 'success', place: 'chat', text: String(translate('onboardingTryTip')(latest.current.settings.shortcuts.context.accelerator)) });
                  }
                },
              } satisfies TourProps)}
            />
          </ViewBoundary>
        ) : null}
      </Suspense>
      <ViewBoundary view="panel notices">
        <PanelNoticeHost />
      </ViewBoundary>
      {reportOpen ? (
        <ViewBoundary view="report dialog" onFailed={() => setReportOpen(false)}>
          <ReportDialog
            onSend={(includeText) => sendChatReport(settings.service.baseUrl, state.messages, slot.model, includeText)}
            onClose={() => setReportOpen(false)}
          />
        </ViewBoundary>
      ) : null}
    </main>
  );
}

function Logo() {
  return (
    <svg width="44" height="44" viewBox="0 0 48 48" aria-hidden="true">
      <rect x="2" y="2" width="44" height="44" rx="14" fill="rgb(var(--pm-accent))" />
      <path d="M15 31V17h9a5 5 0 0 1 0 10h-9m9 0 7 4" fill="none" stroke="rgb(var(--pm-on-accent))" strokeWidth="3.2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
