import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle, usePageHost } from '../../../test-support/pageHost';
import { createAccountController } from '../../account/accountController';
import { EN } from '../../i18n/tables';
import { VIEW_TEXTS } from '../account/viewTexts';
import { getNotices } from '../../notices/store';
import { DEFAULT_SETTINGS, resetSettingsSessionForTests, resetSettingsStoreForTests, type AppSettings } from '../../settings';
import { resetStartupDataForTests } from '../../shell/startupData';
import { resetCapabilitiesForTests } from '../../shell/usePlatformCapabilities';
import { ChatWindow } from '../chat/ChatWindow';
import { keyCaps } from './KeyCapIllustration';
import { OnboardingDialog } from './OnboardingDialog';

const host = usePageHost();

const logged = () => host.backend.callsOf('diagnostics_log_frontend').map((c) => c.args.message);
const startupWrites = () => host.backend.callsOf('set_startup_enabled').map((c) => c.args.enabled);
const alertText = () => screen.queryByRole('alert')?.textContent ?? null;
const primaryButton = () => screen.getByRole('button', { name: /^(Continue to sign in|Show me around)$/ }) as HTMLButtonElement;
const startSwitch = () => screen.getByRole('switch', { name: EN.onboardingStartWithWindows }) as HTMLInputElement;

/** The dialog alone, with the settings kept as the chat window keeps them. */
async function showDialog(patch: (s: AppSettings) => void = () => {}) {
  const initial = structuredClone(DEFAULT_SETTINGS);
  patch(initial);
  const account = createAccountController({ saveFile: () => {} });
  await account.initAccount();
  const completions: AppSettings[] = [];
  function Host() {
    const [settings, setSettings] = useState(initial);
    return (
      <OnboardingDialog
        settings={settings}
        update={(change) => setSettings(change)}
        onComplete={(collected) => completions.push(collected)}
        account={account}
      />
    );
  }
  render(<Host />);
  await settle();
  return { account, completions };
}

beforeEach(() => {
  host.backend.answer('get_auth_session', null).answer('take_pending_deep_links', []);
});


describe('the onboarding dialog', () => {
  it('writes the default start with Windows for a new user, then completes by signing in on the login screen', async () => {
    const { completions } = await showDialog();
    expect(screen.getByRole('dialog', { name: EN.onboardingAriaLabel })).toBeTruthy();
    expect(document.activeElement?.textContent).toBe(EN.onboardingIntroTitle);
    expect(startSwitch().checked).toBe(true);
    fireEvent.click(primaryButton());
    await settle();
    expect(startupWrites()).toEqual([true]);
    expect(document.activeElement?.textContent).toBe(VIEW_TEXTS.en.signInTitle);

    // Another window signed in: the session arrives and the onboarding completes by itself.
    host.backend.answer('get_auth_session', { email: 'ada@example.org' });
    await act(async () => host.backend.emitAll('auth-session-changed', true));
    await settle();
    expect(completions.map((c) => c.onboardingCompleted)).toEqual([true]);
    expect(logged()).toEqual(['onboarding: screen_intro viewed', 'onboarding: screen_login viewed', 'onboarding: completed']);
  });

  it('stays on the introduction with its text when the start choice cannot be saved', async () => {
    host.backend.fail('set_startup_enabled', 'registry locked');
    await showDialog();
    fireEvent.click(startSwitch());
    fireEvent.click(primaryButton());
    await settle();
    expect(alertText()).toBe(EN.onboardingStartupSaveFailed);
    expect(screen.getByRole('heading', { name: EN.onboardingIntroTitle })).toBeTruthy();
    expect(primaryButton().disabled).toBe(false);

    host.backend.answer('set_startup_enabled', null);
    fireEvent.click(primaryButton());
    await settle();
    expect(startupWrites()).toEqual([false, false]);
    expect(screen.getByRole('heading', { name: VIEW_TEXTS.en.signInTitle })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: EN.onboardingBack }));
    await settle();
    // Written once it worked: going on again does not write it a third time.
    fireEvent.click(primaryButton());
    await settle();
    expect(startupWrites()).toEqual([false, false]);
  });

  it('says why a refused switch-on was refused, shows the switch off and lets the next press go on', async () => {
    const refusal = 'Autostart cannot be enabled from a temporary path: /tmp/ruva/ruva-di';
    host.backend.fail('set_startup_enabled', refusal);
    const { completions } = await showDialog();
    fireEvent.click(primaryButton());
    await settle();
    expect(alertText()).toBe(EN.onboardingStartupStaysOff(refusal));
    expect([startSwitch().checked, startSwitch().disabled]).toEqual([false, false]);
    expect(screen.getByRole('heading', { name: EN.onboardingIntroTitle })).toBeTruthy();

    fireEvent.click(primaryButton());
    await settle();
    expect(screen.getByRole('heading', { name: VIEW_TEXTS.en.signInTitle })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: EN.onboardingSignInLater }));
    await settle();
    expect(startupWrites()).toEqual([true]);
    expect(completions.map((c) => c.onboardingCompleted)).toEqual([true]);
  });

  it.each([
    ['a failed read disables the switch', () => void host.backend.fail('startup_enabled', 'no registry'), EN.onboardingStartupReadFailed, true],
    ['a read value is shown and not written again', () => void host.backend.answer('startup_enabled', false), null, false],
  ])('for a returning user, %s', async (_name, arrange, error, disabled) => {
    arrange();
    const { completions } = await showDialog((s) => void (s.onboardingCompleted = true));
    expect(alertText()).toBe(error);
    expect([startSwitch().disabled, startSwitch().checked]).toEqual([disabled, false]);
    fireEvent.click(primaryButton());
    await settle();
    fireEvent.click(screen.getByRole('button', { name: EN.onboardingSignInLater }));
    await settle();
    expect(startupWrites()).toEqual([]);
    expect(completions.length).toBe(1);
  });

  it('completes at once, and once only, for a signed-in user', async () => {
    host.backend.answer('get_auth_session', { email: 'ada@example.org' });
    const { completions } = await showDialog();
    expect(primaryButton().textContent).toBe(EN.onboardingStartTour);
    fireEvent.click(primaryButton());
    fireEvent.click(primaryButton());
    await settle();
    expect(completions.length).toBe(1);
    expect(startupWrites()).toEqual([true]);
  });

  it('marks itself while a shortcut records and takes the recorded one into the settings', async () => {
    await showDialog();
    fireEvent.click(screen.getByRole('button', { name: 'Capture: Alt+1' }));
    await settle();
    expect(screen.getByRole('dialog').getAttribute('data-shortcut-recording')).toBe('true');
    expect(primaryButton().disabled).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: '5', code: 'Digit5', altKey: true });
    await settle();
    expect(screen.getByRole('dialog').hasAttribute('data-shortcut-recording')).toBe(false);
    expect(screen.getByRole('button', { name: 'Capture: Alt+5' })).toBeTruthy();
    expect(document.querySelector('.intro-art-keys')?.textContent).toBe('Alt5');
  });
});

describe('the key caps of the illustration', () => {
  it.each([
    ['Alt+1', ['Alt', '1']],
    ['CmdOrCtrl+Shift++', ['Ctrl', 'Shift', '+']],
    ['Super+K', ['Super', 'K']],
  ])('%s shows %j', (accelerator, keys) => {
    expect(keyCaps(accelerator)).toEqual(keys);
  });
});

describe('the chat window and the onboarding', () => {
  beforeAll(async () => {
    await import('../panels/OnboardingPanel');
  });

  beforeEach(() => {
    resetStartupDataForTests();
    resetCapabilitiesForTests();
    resetSettingsStoreForTests();
    resetSettingsSessionForTests();
  });

  afterEach(() => {
    sessionStorage.clear();
    window.history.replaceState(null, '', '/');
  });

  async function openWindow(completed: boolean, url = '/', follower = false) {
    const settings = structuredClone(DEFAULT_SETTINGS);
    settings.onboardingCompleted = completed;
    host.backend.storeFile('settings.json').set('settings', settings);
    if (follower) sessionStorage.setItem('ruva-di.factory-reset-follower', '1');
    window.history.replaceState(null, '', url);
    render(<ChatWindow />);
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(10_500));
    await settle();
  }

  const onboardingShown = () => screen.queryByRole('dialog', { name: EN.onboardingAriaLabel }) !== null;

  it.each([
    ['a first start opens it', false, '/', false, true],
    ['a capture window never opens it', false, '/?capture=1', false, false],
    ['a follower of a factory reset never opens it', false, '/', true, false],
    ['a user who completed it does not see it again', true, '/', false, false],
    ['the onboarding mode opens it for a user who completed it', true, '/?mode=onboarding', false, true],
  ])('%s', async (_name, completed, url, follower, opens) => {
    await openWindow(completed, url, follower);
    expect(onboardingShown()).toBe(opens);
  });

  it('saves the completion, starts the tour and shows the ready notice once', async () => {
    await openWindow(false);
    fireEvent.click(primaryButton());
    await settle();
    fireEvent.click(screen.getByRole('button', { name: EN.onboardingSignInLater }));
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(500));
    await settle();
    expect(onboardingShown()).toBe(false);
    const saved = host.backend.savedStores.get('settings.json')!.settings as AppSettings;
    expect([saved.onboardingCompleted, saved.readyNoticeShown]).toEqual([true, true]);
    // Without laid-out targets the tour ends at once; the ready notice follows, once.
    const ready = getNotices().filter((n) => n.key === 'onboarding-ready');
    expect(ready.map((n) => [n.kind, n.text])).toEqual([['success', 'Tip: Select some text now and press Alt+1.']]);
    expect(getNotices().some((n) => n.key === 'onboarding-try')).toBe(false);
  });
});
