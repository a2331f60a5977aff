import { act } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { usePageHost } from '../../test-support/pageHost';
import type { FakeBackend } from '../fake/fakeBackend';
import { setLanguage } from '../i18n/language';
import { getNotices, resetNoticesForTests } from '../notices/store';
import { resetStorageForTests } from '../shell/storage';
import { offerTaskbarPin, recordSuccessfulQuestion, resetTaskbarPinForTests } from './taskbarPin';

let backend: FakeBackend;
const pinNotice = () => getNotices().find((n) => n.key === 'taskbar-pin');
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

const host = usePageHost();

beforeEach(() => {
  resetTaskbarPinForTests();
  backend = host.backend;
  backend.answer('take_pending_deep_links', []).answer('get_auth_session', null);
});

describe('taskbar-pin offer', () => {
  it('is due exactly at the third answer and appears only once', async () => {
    backend.answer('taskbar_pin_status', { supported: true, pinned: false, reason: null }).answer('request_taskbar_pin', true);
    expect([recordSuccessfulQuestion(), recordSuccessfulQuestion()]).toEqual([false, false]);
    await offerTaskbarPin();
    expect(backend.callsOf('taskbar_pin_status')).toHaveLength(0);
    expect(recordSuccessfulQuestion()).toBe(true);
    await offerTaskbarPin();
    expect(pinNotice()).toMatchObject({ kind: 'info', persistent: true, text: 'Keep Ruva DI within reach? Pin the app to your Windows taskbar.', action: { label: 'Pin' } });

    pinNotice()!.action!.run();
    pinNotice()!.action!.run(); // ignored while the request runs
    await settle();
    expect(backend.callsOf('request_taskbar_pin')).toHaveLength(1);
    expect(pinNotice()).toMatchObject({ kind: 'success', text: 'Ruva DI is now pinned.' });

    expect(recordSuccessfulQuestion()).toBe(false);
    await offerTaskbarPin();
    expect(backend.callsOf('taskbar_pin_status')).toHaveLength(1);
  });

  it('shows failures in German with a retry, and offers nothing when already pinned', async () => {
    for (let i = 0; i < 3; i += 1) recordSuccessfulQuestion();
    backend.fail('taskbar_pin_status', 'nicht lesbar');
    setLanguage('de');
    await offerTaskbarPin();
    expect(pinNotice()).toMatchObject({ kind: 'error', text: 'Anheften an die Taskleiste fehlgeschlagen: nicht lesbar', action: { label: 'Erneut versuchen' } });

    backend.answer('taskbar_pin_status', { supported: true, pinned: false, reason: null }).fail('request_taskbar_pin', 'Windows does not currently allow taskbar pinning.');
    pinNotice()!.action!.run();
    await settle();
    expect(pinNotice()).toMatchObject({ text: 'Ruva DI griffbereit halten? Hefte die App an deine Windows-Taskleiste an.', action: { label: 'Anheften' } });
    pinNotice()!.action!.run();
    await settle();
    expect(pinNotice()).toMatchObject({ kind: 'error', text: 'Anheften fehlgeschlagen: Windows does not currently allow taskbar pinning.', action: { label: 'Erneut versuchen' } });
    pinNotice()!.action!.run();
    await settle();
    expect(backend.callsOf('request_taskbar_pin')).toHaveLength(2);

    localStorage.clear();
    resetStorageForTests();
    resetNoticesForTests();
    for (let i = 0; i < 3; i += 1) recordSuccessfulQuestion();
    backend.answer('taskbar_pin_status', { supported: true, pinned: true, reason: null });
    await offerTaskbarPin();
    expect(pinNotice()).toBeUndefined();
    expect(recordSuccessfulQuestion()).toBe(false);
  });
});

describe('product events', () => {
  // The page's account controller is one per page: each case starts from a fresh page.
  async function freshPage() {
    vi.resetModules();
    (await import('../bridge')).setHost(backend.host('chat-1'));
    return (await import('./productEvents')).recordProductEvent;
  }

  it('sends nothing without a signed-in account', async () => {
    const recordProductEvent = await freshPage();
    await recordProductEvent('app_opened');
    expect(backend.httpRequests).toEqual([]);
  });

  it('posts the event with the bearer token and fails with the status of a refusal', async () => {
    backend
      .answer('get_auth_session', { email: 'a@example.org', sub: 'u1' })
      .answer('auth_refresh', { ok: true, accessToken: 'token-1', expiresIn: 3600, expired: false });
    const recordProductEvent = await freshPage();
    let status = 202;
    backend.httpHandler = () => ({ status });
    await recordProductEvent('taskbar_pin_shown');
    const [request] = backend.httpRequests;
    expect(request!.url).toBe('https://api.ruvadi.app/v1/product-events');
    expect(Object.fromEntries(request!.headers.map(([k, v]) => [k.toLowerCase(), v]))).toMatchObject({ authorization: 'Bearer token-1', 'content-type': 'application/json' });
    const body = JSON.parse(new TextDecoder().decode(request!.body!));
    expect(body).toEqual({ eventId: expect.stringMatching(/^[0-9a-f-]{36}$/), eventType: 'taskbar_pin_shown' });
    status = 500;
    await expect(recordProductEvent('taskbar_pin_clicked')).rejects.toThrow('product_event_500');
  });
});
