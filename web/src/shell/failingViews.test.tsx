// Whichever view of a page fails to render: the failure reaches the diagnostics log, a chat window
// keeps its other parts and a way to be closed, and a pill or an overlay ends as a failed run.
import { fireEvent, render } from '@testing-library/react';
import { lazy, Suspense, type ReactElement } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setHost } from '../bridge';
import { FakeSessionHistory, seedHistory } from '../fake/sessionHistory';
import { EN } from '../i18n/tables';
import { getNotices } from '../notices/store';
import { DEFAULT_SETTINGS, resetSettingsSessionForTests, resetSettingsStoreForTests } from '../settings';
import { resetStartupDataForTests } from './startupData';
import { resetCapabilitiesForTests } from './usePlatformCapabilities';
import { ChatWindow } from '../app/chat/ChatWindow';
import HeadlessChip from '../pill/HeadlessChip';
import RegionSelector from '../overlay/RegionSelector';
import { OverlayPage, PillPage, WindowPage, windowPageOf } from './pages';
import { settle, usePageHost } from '../../test-support/pageHost';

// The views a row breaks: each one's stand-in throws while its name is in the set.
const broken = vi.hoisted(() => new Set<string>());
const failIf = vi.hoisted(() => (view: string) => {
  if (broken.has(view)) throw new Error(`${view} broke`);
});

vi.mock('../app/chat/TitleBar', async (actual) => {
  const real = await actual<typeof import('../app/chat/TitleBar')>();
  return { ...real, TitleBar: (p: Parameters<typeof real.TitleBar>[0]) => (failIf('title bar'), <real.TitleBar {...p} />) };
});
vi.mock('../app/chat/Composer', async (actual) => {
  const real = await actual<typeof import('../app/chat/Composer')>();
  const { forwardRef } = await import('react');
  return {
    ...real,
    Composer: forwardRef<import('../app/chat/Composer').ComposerHandle, import('../app/chat/Composer').ComposerProps>((p, ref) => (
      failIf('composer'), <real.Composer {...p} ref={ref} />
    )),
  };
});
vi.mock('../app/chat/StateBanner', async (actual) => {
  const real = await actual<typeof import('../app/chat/StateBanner')>();
  return { ...real, StateBanner: (p: Parameters<typeof real.StateBanner>[0]) => (failIf('state banner'), <real.StateBanner {...p} />) };
});
vi.mock('../notices/NoticeHosts', async (actual) => {
  const real = await actual<typeof import('../notices/NoticeHosts')>();
  return {
    ...real,
    InlineNoticeHost: () => (failIf('inline notices'), <real.InlineNoticeHost />),
    FloatingNoticeHost: () => (failIf('floating notices'), <real.FloatingNoticeHost />),
  };
});
vi.mock('../app/chat/ReportDialog', async (actual) => {
  const real = await actual<typeof import('../app/chat/ReportDialog')>();
  return { ...real, ReportDialog: (p: Parameters<typeof real.ReportDialog>[0]) => (failIf('report dialog'), <real.ReportDialog {...p} />) };
});
vi.mock('../app/chat/MessageList', async (actual) => {
  const real = await actual<typeof import('../app/chat/MessageList')>();
  return { ...real, MessageList: (p: Parameters<typeof real.MessageList>[0]) => (failIf('message list'), <real.MessageList {...p} />) };
});
vi.mock('../app/chat/LiveActivity', async (actual) => {
  const real = await actual<typeof import('../app/chat/LiveActivity')>();
  return { ...real, LiveActivity: (p: Parameters<typeof real.LiveActivity>[0]) => (failIf('live activity'), <real.LiveActivity {...p} />) };
});
vi.mock('../app/panels/HistoryPanel', async (actual) => {
  const real = await actual<typeof import('../app/panels/HistoryPanel')>();
  return { ...real, default: (p: Parameters<typeof real.default>[0]) => (failIf('history'), <real.default {...p} />) };
});
vi.mock('../app/panels/SettingsPanel', async (actual) => {
  const real = await actual<typeof import('../app/panels/SettingsPanel')>();
  return { ...real, default: (p: Parameters<typeof real.default>[0]) => (failIf('settings'), <real.default {...p} />) };
});
vi.mock('../app/useAppliedTheme', async (actual) => {
  const real = await actual<typeof import('../app/useAppliedTheme')>();
  return {
    ...real,
    useAppliedTheme: (...args: Parameters<typeof real.useAppliedTheme>) => {
      failIf('window');
      return real.useAppliedTheme(...args);
    },
  };
});
vi.mock('../pill/HeadlessPill', async (actual) => {
  const real = await actual<typeof import('../pill/HeadlessPill')>();
  return { ...real, HeadlessPill: (p: Parameters<typeof real.HeadlessPill>[0]) => (failIf('pill'), <real.HeadlessPill {...p} />) };
});
vi.mock('../pill/HeadlessWorker', async (actual) => {
  const real = await actual<typeof import('../pill/HeadlessWorker')>();
  return { ...real, HeadlessWorker: (p: Parameters<typeof real.HeadlessWorker>[0]) => (failIf('pill page'), <real.HeadlessWorker {...p} />) };
});
vi.mock('../overlay/RegionSelector', async (actual) => {
  const real = await actual<typeof import('../overlay/RegionSelector')>();
  return { ...real, default: (p: { screenId: string }) => (failIf('overlay'), <real.default {...p} />) };
});

const host = usePageHost();
const $ = (selector: string) => document.querySelector<HTMLElement>(selector);
const logged = () => host.backend.callsOf('diagnostics_log_frontend').map((c) => c.args.message);
const feedback = () => host.backend.callsOf('headless_feedback').map((c) => c.args.feedback);

// An own provider on a loopback address that takes the question and never answers: the list then
// waits for the answer's first text.
const SILENT_PROVIDER = {
  providers: [{ id: 'loop', preset: 'custom', name: 'Loopback', baseUrl: 'http://127.0.0.1:9/v1', enabled: true, keyPresent: false, cachedModels: ['m'] }],
  modelSlots: {
    quick: { id: 'quick', provider: 'loop', model: 'm', reasoningEffort: 'low' },
    deep: { id: 'deep', provider: 'loop', model: '', reasoningEffort: 'low' },
  },
};

const storeSettings = (extra: object = {}) =>
  host.backend
    .storeFile('settings.json')
    .set('settings', { ...structuredClone(DEFAULT_SETTINGS), onboardingCompleted: true, readyNoticeShown: true, modelSource: 'byok', ...SILENT_PROVIDER, ...extra });

/** A chat window as its page shows it, with a stored chat open when asked (for the list and Report). */
async function chatWindow(withChat: boolean) {
  storeSettings();
  if (withChat) {
    new FakeSessionHistory(host.backend, seedHistory(2, new Date()));
    host.backend.answer('take_pending_startup', { kind: 'restore', sessionId: 'session-00001' });
  }
  render(
    <WindowPage>
      <ChatWindow />
    </WindowPage>,
  );
  await settle();
  // The message list loads lazily, outside the fake clock.
  if (withChat) await vi.waitFor(async () => (await settle(), expect($('.user-bubble, [data-view-failed]')).toBeTruthy()));
}

/** A question sent in the open chat; its answer never comes. */
async function ask(question: string) {
  host.backend.httpHandler = () => new Promise(() => {});
  const composer = $('textarea.composer-input') as HTMLTextAreaElement;
  fireEvent.change(composer, { target: { value: question } });
  fireEvent.keyDown(composer, { key: 'Enter' });
  await settle();
}

const click = async (name: string) => {
  fireEvent.click($(`.title-bar button[aria-label="${name}"]`)!);
  await settle();
  await vi.waitFor(settle); // a lazily loaded panel
};

// The chat window's parts; each must outlive the failure of any other.
const PARTS: Record<string, string> = {
  'title bar': `.title-bar button[aria-label="${EN.historyNewChat}"]`,
  composer: 'textarea.composer-input',
  'inline notices': '[data-notice-host=inline]',
  'floating notices': '[data-notice-host=floating]',
};

// [view, how the window is reached and the view shown, how the failure shows: in the view's
//  place, or the view closed with a notice, and what else must stay]
const CHAT_VIEWS: [string, () => Promise<void>, 'in place' | 'closed', string[]?][] = [
  ['title bar', () => chatWindow(false), 'in place'],
  ['composer', () => chatWindow(false), 'in place'],
  ['state banner', () => chatWindow(false), 'in place'],
  ['inline notices', () => chatWindow(false), 'in place'],
  ['floating notices', () => chatWindow(false), 'in place'],
  ['report dialog', async () => (await chatWindow(true), await click(EN.reportChat)), 'closed'],
  ['message list', () => chatWindow(true), 'in place'],
  // The row that stands for the answer until its first text: the conversation above it stays.
  ['live activity', async () => (await chatWindow(true), await ask('Still there?')), 'in place', ['.message.user[data-message-id] .user-bubble']],
  ['history', async () => (await chatWindow(false), await click(EN.history)), 'closed'],
  ['settings', async () => (await chatWindow(false), await click(EN.settings)), 'closed'],
];

beforeAll(async () => {
  await Promise.all([import('../app/panels/HistoryPanel'), import('../app/panels/SettingsPanel'), import('../app/chat/MessageList')]);
});

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetStartupDataForTests();
  resetCapabilitiesForTests();
  resetSettingsStoreForTests();
  resetSettingsSessionForTests();
});

afterEach(() => {
  broken.clear();
  vi.restoreAllMocks();
  for (const key of Object.keys(document.documentElement.dataset)) delete document.documentElement.dataset[key];
  document.documentElement.removeAttribute('style');
});

describe('a view of a chat window that fails', () => {
  it.each(CHAT_VIEWS)('%s: logged, the other parts stay and the window can be closed', async (view, reach, shows, stays = []) => {
    broken.add(view);
    await reach();

    expect(logged()).toContain(`${view} could not be shown: Error: ${view} broke`);
    if (shows === 'in place') expect($(`[data-view-failed="${view}"]`)).toBeTruthy();
    else expect(getNotices().map((n) => n.key)).toContain('view-failed');
    for (const [part, selector] of Object.entries(PARTS)) if (part !== view) expect($(selector), part).toBeTruthy();
    for (const selector of stays) expect($(selector), selector).toBeTruthy();

    fireEvent.click($(`.window-buttons button[aria-label="${EN.close}"]`)!);
    await settle();
    expect(host.backend.callsOf('hide_chat_window')).toHaveLength(1);
  });

  it('a failed message list is tried again when its messages change, not only in another chat', async () => {
    broken.add('message list');
    await chatWindow(true);
    expect($('[data-view-failed="message list"]')).toBeTruthy();
    broken.delete('message list');
    await ask('Shown again?');
    await vi.waitFor(async () => (await settle(), expect($('[data-message-list] .user-bubble')).toBeTruthy()));
    expect($('[data-view-failed="message list"]')).toBeNull();
    expect([...document.querySelectorAll('.user-bubble')].map((b) => b.textContent).at(-1)).toBe('Shown again?');
  });

  // [how the whole window fails, the record]
  it.each([
    ['its own render fails', async () => (broken.add('window'), await chatWindow(false)), 'Error: window broke'],
    [
      'its module cannot be loaded',
      async () => (render(await windowPageOf(Promise.reject(new TypeError('module gone')))), await settle()),
      'TypeError: module gone',
    ],
  ] as const)('the whole window, when %s: logged, and its notice still has a way to close the window', async (_how, fail, record) => {
    await fail();
    expect(logged()).toContain(`window could not be shown: ${record}`);
    expect($('[data-view-failed="window"]')).toBeTruthy();
    fireEvent.click($(`.window-buttons button[aria-label="${EN.close}"]`)!);
    await settle();
    expect(host.backend.callsOf('hide_chat_window')).toHaveLength(1);
  });
});

// A page whose module cannot be loaded, as the entry loads it.
const Unloadable = lazy(() => Promise.reject(new TypeError('module gone')));
const loading = (page: (view: ReactElement) => ReactElement) =>
  page(
    <Suspense fallback={null}>
      <Unloadable />
    </Suspense>,
  );

describe('a pill or an overlay that fails', () => {
  const pill = (view: ReactElement) => <PillPage>{view}</PillPage>;
  const overlay = (view: ReactElement) => <OverlayPage>{view}</OverlayPage>;
  // [what fails, the page, the window's label, how it ends, the record]
  it.each([
    ['the pill', () => pill(<HeadlessChip chip="improve" />), 'chat-2', 'pill', 'pill could not be shown: Error: pill broke'],
    ['the pill page', () => pill(<HeadlessChip chip="improve" />), 'chat-2', 'pill', 'pill page could not be shown: Error: pill page broke'],
    ['the pill module', () => loading(pill), 'chat-2', 'pill', 'pill page could not be shown: TypeError: module gone'],
    ['the overlay', () => overlay(<RegionSelector screenId="m1" />), 'overlay-m1', 'overlay', 'overlay could not be shown: Error: overlay broke'],
    ['the overlay module', () => loading(overlay), 'overlay-m1', 'overlay', 'overlay could not be shown: TypeError: module gone'],
  ] as const)('%s: logged, and the run ends as failed with nothing left on the screen', async (what, page, label, ends, record) => {
    setHost(host.backend.host(label));
    storeSettings();
    host.backend
      .answer('get_system_colors', { accent: '#008AFE', colorPrevalence: false, appsUseLightTheme: true, highContrast: false })
      .answer('get_auth_session', null)
      .answer('take_pending_deep_links', []);
    broken.add(what.replace('the ', ''));
    render(page());
    await settle();

    expect(logged()).toContain(record);
    expect($('[data-view-failed]')).toBeNull();
    if (ends === 'pill') {
      // The failed result (its sound), the pill hidden, and the window destroyed without a notification.
      expect(feedback().filter((f) => f !== 'started')).toEqual(['failed', 'hide']);
      expect(host.backend.callsOf('headless_complete').map((c) => c.args)).toEqual([{}]);
    } else {
      expect(host.backend.callsOf('report_region').map((c) => c.args.pngBase64)).toEqual([null]);
    }
  });
});
