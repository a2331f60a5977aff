import { afterEach, describe, expect, it } from 'vitest';
import config from '../../../config/app.json';
import cases from '../../../contract/cases/permissions.json';
import { appFetch, checkForAppUpdate, minimizeWindow, openStore, setHost } from '../bridge';
import { FakeBackend } from '../fake/fakeBackend';
import { fetchAllowed, frameworkPermits, permittedCommands } from '../fake/permissions';

afterEach(() => setHost(null));

describe('framework permissions', () => {
  it.each(cases.totals)('grant $commands commands to $label', ({ label, commands }) => {
    expect(permittedCommands(label).size).toBe(commands);
  });

  it('grant 128 commands in all', () => {
    const all = ['main', 'chat-7', 'overlay-DISPLAY1'].flatMap((label) => [...permittedCommands(label)]);
    expect(new Set(all).size).toBe(128);
  });

  it.each(cases.permissions)('$label calling $command: $allowed', ({ label, command, allowed }) => {
    expect(frameworkPermits(label, command)).toBe(allowed);
  });

  it('keeps the window and CSP keys the back-end reads', () => {
    expect(config.windows).toHaveLength(1);
    expect(config.windows[0]).toMatchObject({ label: 'main', visible: false, decorations: false, dragDropEnabled: false });
    expect(config.security.csp.map(([directive]) => directive)).toEqual([
      'default-src',
      'img-src',
      'style-src',
      'script-src',
      'worker-src',
      'connect-src',
    ]);
  });
});

describe('fetch scope', () => {
  it.each(cases.fetchScope)('$url allowed: $allowed', ({ url, allowed }) => {
    expect(fetchAllowed(url)).toBe(allowed);
  });
});

describe('framework services through the fake host', () => {
  it('refuses what a window is not granted', async () => {
    const backend = new FakeBackend();
    setHost(backend.host('overlay-1'));
    await expect(openStore('settings.json', { autoSave: 100 })).rejects.toThrow('plugin:store|load not allowed');
    setHost(backend.host('main'));
    await expect(checkForAppUpdate()).rejects.toThrow('plugin:updater|check not allowed');
    await expect(minimizeWindow()).resolves.toBeNull(); // the program's own command is gated by label, not here
  });
});

describe('appFetch', () => {
  it('streams the body, hands limits to the host and refuses URLs outside the scope', async () => {
    const backend = new FakeBackend();
    backend.httpHandler = (request) => ({
      status: 200,
      headers: [['content-type', 'text/plain']],
      chunks: ['hel', 'lo ', request.method],
    });
    setHost(backend.host('chat-1'));
    const response = await appFetch('https://api.example.com/x', { method: 'POST', body: 'b', maxRedirections: 0, connectTimeout: 3000 });
    expect(await response.text()).toBe('hello POST');
    expect(backend.httpRequests[0]).toMatchObject({ method: 'POST', url: 'https://api.example.com/x', maxRedirections: 0, connectTimeout: 3000 });
    expect(new TextDecoder().decode(backend.httpRequests[0]!.body!)).toBe('b');
    await expect(appFetch('http://example.com/')).rejects.toThrow('url not allowed');
  });

  it.each([101, 204, 304])('gives status %s without a body', async (status) => {
    const backend = new FakeBackend();
    backend.httpHandler = () => ({ status, chunks: ['ignored'] });
    setHost(backend.host('chat-1'));
    const response = await appFetch('https://api.example.com/');
    expect(response.status).toBe(status);
    expect(response.body).toBeNull();
  });

  it('cancels through the abort signal', async () => {
    const backend = new FakeBackend();
    backend.httpHandler = () => ({ status: 200, chunks: ['a', 'b'] });
    setHost(backend.host('chat-1'));
    const controller = new AbortController();
    const response = await appFetch('https://api.example.com/', { signal: controller.signal });
    const reader = response.body!.getReader();
    await reader.read();
    controller.abort();
    await expect(reader.read()).rejects.toThrow('Request cancelled');
    expect(backend.httpCancelled).toHaveLength(1);
    const aborted = new AbortController();
    aborted.abort();
    await expect(appFetch('https://api.example.com/', { signal: aborted.signal })).rejects.toThrow('Request cancelled');
  });
});
