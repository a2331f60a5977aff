// Every bridge function must send a command the back-end knows, with exactly the keys
// and value shapes the shared contract declares.
import { afterEach, describe, expect, it } from 'vitest';
import argumentCases from '../../../contract/cases/arguments.json';
import gateCases from '../../../contract/cases/gates.json';
import messageCases from '../../../contract/cases/messages.json';
import { bridgeErrorReply, readBridgeMessage } from '../fake/bridgeMessages';
import { CONTRACT, gateAdmits, gateRefusal, type ContractCommand, type GateClass, type GateRules } from '../fake/contract';
import { FakeBackend } from '../fake/fakeBackend';
import * as b from './index';

const settings = {
  shortcuts: {
    context: { accelerator: 'Alt+1', enabled: true },
    focusLast: { accelerator: 'Alt+Shift+1', enabled: true },
    blank: { accelerator: 'Alt+2', enabled: true },
    chips: { improve: { accelerator: 'Alt+3', enabled: true } },
    captureScreenshot: true,
    useSelectedText: true,
    useExplorerFiles: true,
  },
  advanced: { screenshotMethod: 'auto', fileSelectionMethod: 'shell', shortcutMethod: 'auto' },
};

const fileBytes = () => {
  const header = new TextEncoder().encode('{"mime":"a/b","size":0,"name":"n"}');
  const out = new Uint8Array(4 + header.length);
  new DataView(out.buffer).setUint32(0, header.length, true);
  out.set(header, 4);
  return out;
};

// [bridge function, call, window label that may call it]
const CALLS: [string, () => Promise<unknown>, string?][] = [
  ['hideWindow', () => b.hideWindow()],
  ['minimizeWindow', () => b.minimizeWindow()],
  ['discardWindow', () => b.discardWindow()],
  ['revealWindow', () => b.revealWindow()],
  ['closeOtherChatWindows', () => b.closeOtherChatWindows()],
  ['setAlwaysOnTop', () => b.setAlwaysOnTop(true)],
  ['applyChatWindowSettings', () => b.applyChatWindowSettings({ alwaysOnTop: true, keepRunningInTray: false })],
  ['openSettingsWindow', () => b.openSettingsWindow()],
  ['openOnboardingWindow', () => b.openOnboardingWindow()],
  ['openExternalUrl', () => b.openExternalUrl('https://example.org')],
  ['headlessFeedback', () => b.headlessFeedback('started', { soundEnabled: true })],
  ['headlessComplete', () => b.headlessComplete({ title: 'T', text: 'x' })],
  ['headlessPillFit', () => b.headlessPillFit(180.5)],
  ['takePendingStartup', () => b.takePendingStartup()],
  ['takePendingDeepLinks', () => b.takePendingDeepLinks()],
  ['discardPendingDeepLinks', () => b.discardPendingDeepLinks(['ruvadi://auth/callback'])],
  ['emitSettingsChanged', () => b.emitSettingsChanged({ version: 7 })],
  ['takeStoreMigrationNotice', () => b.takeStoreMigrationNotice()],
  ['getPlatformCapabilities', () => b.getPlatformCapabilities()],
  ['getPlatformPermissionStatuses', () => b.getPlatformPermissionStatuses()],
  ['openPermissionSettings', () => b.openPermissionSettings('accessibility')],
  ['getSystemColors', () => b.getSystemColors()],
  ['refreshSystemColorsCache', () => b.refreshSystemColorsCache()],
  ['getTaskbarPinStatus', () => b.getTaskbarPinStatus()],
  ['requestTaskbarPin', () => b.requestTaskbarPin()],
  ['getStartupWithWindows', () => b.getStartupWithWindows()],
  ['setStartupWithWindows', () => b.setStartupWithWindows(true)],
  ['legacyAppInstalled', () => b.legacyAppInstalled()],
  ['pickFolder', () => b.pickFolder()],
  ['openFolder', () => b.openFolder('C:\\x')],
  ['openConfigFolder', () => b.openConfigFolder()],
  ['getAppDataPath', () => b.getAppDataPath()],
  ['openAppDataFolder', () => b.openAppDataFolder()],
  ['getAppMetadata', () => b.getAppMetadata()],
  ['showRetentionNudge', () => b.showRetentionNudge('de', 'text'), 'main'],
  ['getDiagnosticsBuffer', () => b.getDiagnosticsBuffer()],
  ['exportDiagnostics', () => b.exportDiagnostics()],
  ['setDiagnosticsEnabled', () => b.setDiagnosticsEnabled(true)],
  ['setDiagnosticsTrace', () => b.setDiagnosticsTrace(false)],
  ['setDiagnosticsLogLevel', () => b.setDiagnosticsLogLevel('info')],
  ['setDiagnosticsEndpoint', () => b.setDiagnosticsEndpoint('https://api.example/diagnostics')],
  ['logFrontendDiagnostics', () => b.logFrontendDiagnostics('warn', 'm'), 'overlay-1'],
  ['registerHotkeys', () => b.registerHotkeys(settings)],
  ['setShortcutCapture', () => b.setShortcutCapture(true, 'rec-1')],
  ['restoreFocus', () => b.restoreFocus()],
  ['applyText', () => b.applyText('t', '<p>t</p>', true)],
  ['clipboardSequence', () => b.clipboardSequence(), 'main'],
  ['readClipboardText', () => b.readClipboardText()],
  ['writeClipboardText', () => b.writeClipboardText('t')],
  ['detectContext', () => b.detectContext({ useSelectedText: true, useExplorerFiles: false })],
  ['takeCaptureOutcome', () => b.takeCaptureOutcome(3)],
  ['captureScreens', () => b.captureScreens()],
  ['prepareOverlays', () => b.prepareOverlays()],
  ['showPreparedOverlays', () => b.showPreparedOverlays()],
  ['openOverlays', () => b.openOverlays()],
  ['cancelPreparedOverlays', () => b.cancelPreparedOverlays()],
  ['closeOverlays', () => b.closeOverlays(), 'overlay-1'],
  ['reportRegion', () => b.reportRegion(null), 'overlay-1'],
  ['getOverlayImage', () => b.getOverlayImage('m1'), 'overlay-1'],
  ['startSystemScreenshot', () => b.startSystemScreenshot()],
  ['peekSystemScreenshot', () => b.peekSystemScreenshot()],
  ['takeSystemScreenshot', () => b.takeSystemScreenshot(4)],
  ['pickFiles', () => b.pickFiles()],
  ['readTicketed', () => b.readTicketed('t', 'C:\\a')],
  ['decodeImageTicketed', () => b.decodeImageTicketed('t', 'C:\\a.png', 1568, 5_000_000)],
  ['decodeImageBytes', () => b.decodeImageBytes(new Uint8Array([1]), 1568)],
  ['readClipboardImage', () => b.readClipboardImage()],
  ['readClipboardFiles', () => b.readClipboardFiles()],
  ['claimSession', () => b.claimSession('s1', 1)],
  ['releaseWindowSession', () => b.releaseWindowSession(2)],
  ['listSessions', () => b.listSessions({ query: 'q' })],
  ['loadSession', () => b.loadSession('s1')],
  ['readAttachment', () => b.readAttachment('ab')],
  ['persistSessionTurn', () => b.persistSessionTurn({ sessionId: 's1' }, 5)],
  ['persistSessionView', () => b.persistSessionView({ sessionId: 's1' })],
  ['renameSession', () => b.renameSession('s1', 'T')],
  ['setGeneratedTitle', () => b.setGeneratedTitle('s1', 'T')],
  ['deleteSession', () => b.deleteSession('s1')],
  ['deleteAllSessions', () => b.deleteAllSessions()],
  ['storeAttachment', () => b.storeAttachment({ name: 'n', mime: 'image/png', base64: 'AA==' })],
  ['startBackgroundMaintenance', () => b.startBackgroundMaintenance(30, [])],
  ['getApiKey', () => b.getApiKey()],
  ['setApiKey', () => b.setApiKey('k')],
  ['getProviderApiKey', () => b.getProviderApiKey('p')],
  ['setProviderApiKey', () => b.setProviderApiKey('p', 'k')],
  ['deleteProviderApiKey', () => b.deleteProviderApiKey('p')],
  ['getSearchApiKey', () => b.getSearchApiKey('exa')],
  ['setSearchApiKey', () => b.setSearchApiKey('exa', 'k')],
  ['deleteSearchApiKey', () => b.deleteSearchApiKey('exa')],
  ['getDeviceId', () => b.getDeviceId()],
  ['getAuthSession', () => b.getAuthSession()],
  ['setAuthSession', () => b.setAuthSession({ email: 'a' })],
  ['deleteAuthSession', () => b.deleteAuthSession()],
  ['authLoginChallenge', () => b.authLoginChallenge()],
  ['authExchange', () => b.authExchange('c', 's')],
  ['authConfirmAccountSwitch', () => b.authConfirmAccountSwitch()],
  ['authRejectAccountSwitch', () => b.authRejectAccountSwitch()],
  ['authRefresh', () => b.authRefresh()],
];

const RAW_ANSWERS: Record<string, unknown> = {
  read_ticketed: fileBytes(),
  get_overlay_image: new Uint8Array([1]),
  take_system_screenshot: new Uint8Array([1]),
  platform_capabilities: { clipboardWriteOwner: 'native' },
};

// Commands the pages never call: the pill consumes its hotkey event through take_pending_startup.
const NOT_CALLED_BY_THE_PAGES = ['consume_hotkey_event'];

const byName = new Map(CONTRACT.commands.map((c) => [c.name, c]));

function checkArgs(spec: ContractCommand, args: Record<string, unknown>): string[] {
  const declared = new Set(spec.args.map((a) => a.key));
  const problems = Object.keys(args)
    .filter((key) => !declared.has(key))
    .map((key) => `undeclared key ${key}`);
  for (const arg of spec.args) {
    if (!arg.optional && !(arg.key in args)) problems.push(`missing ${arg.key}`);
  }
  return problems;
}

afterEach(() => b.setHost(null));

describe('bridge against the command contract', () => {
  it.each(CALLS)('%s', async (_name, run, label = 'chat-1') => {
    const backend = new FakeBackend();
    for (const [command, answer] of Object.entries(RAW_ANSWERS)) backend.answer(command, answer);
    b.setHost(backend.host(label));
    await run();
    const commands = backend.calls.filter((c) => c.command !== 'platform_capabilities' || _name === 'getPlatformCapabilities');
    expect(commands.length).toBeGreaterThan(0);
    for (const call of commands) {
      const spec = byName.get(call.command);
      expect(spec, call.command).toBeDefined();
      expect(spec!.body === 'raw', `${call.command} body`).toBe(call.body !== undefined);
      expect(checkArgs(spec!, call.args)).toEqual([]);
    }
  });

  it('reaches every command of the contract', () => {
    const reached = new Set<string>();
    return (async () => {
      for (const [, run, label = 'chat-1'] of CALLS) {
        const backend = new FakeBackend();
        for (const [command, answer] of Object.entries(RAW_ANSWERS)) backend.answer(command, answer);
        b.setHost(backend.host(label));
        await run();
        backend.calls.forEach((c) => reached.add(c.command));
      }
      // copy_text_native is reached through the native clipboard route above.
      const missing = CONTRACT.commands.map((c) => c.name).filter((n) => !reached.has(n));
      expect(missing).toEqual(NOT_CALLED_BY_THE_PAGES);
    })();
  });
});

describe('the fake dispatcher', () => {
  const backend = new FakeBackend();

  it.each([
    ['chat-1', 'Set_Always_On_Top', {}, 'command Set_Always_On_Top not found'],
    ['chat-1', 'set_always_on_top', {}, 'invalid args `value` for command `set_always_on_top`: command set_always_on_top missing required key value'],
    ['overlay-1', 'set_always_on_top', {}, 'missing required key value'],
    ['chat-1', 'set_always_on_top', { value: 'yes' }, 'invalid args `value` for command `set_always_on_top`: invalid type'],
    ['chat-1', 'take_capture_outcome', { sequence: -1 }, 'invalid args `sequence`'],
    ['chat-1', 'take_capture_outcome', { sequence: 1.5 }, 'invalid args `sequence`'],
    ['overlay-2', 'set_always_on_top', { value: true }, 'Fenster-Gate: overlay-2 darf diesen Command nicht aufrufen (AppOnly)'],
    ['chat-1', 'clipboard_sequence', {}, 'Fenster-Gate: chat-1 darf diesen Command nicht aufrufen (ControllerOnly)'],
    ['main', 'report_region', { pngBase64: null }, 'Fenster-Gate: main darf diesen Command nicht aufrufen (OverlayOnly)'],
    ['Main', 'hide_chat_window', {}, 'Fenster-Gate: Main darf diesen Command nicht aufrufen (AppOnly)'],
    ['mainx', 'close_overlays', {}, 'Fenster-Gate: mainx darf diesen Command nicht aufrufen (AppOrOverlay)'],
  ])('%s calling %s %j is refused', async (label, command, args, text) => {
    await expect(backend.host(label).invoke(command, args)).rejects.toThrow(text);
  });

  it.each([
    ['chat-', 'hide_chat_window', {}, null],
    ['overlay-', 'report_region', {}, null],
    ['overlay-1', 'pick_files', {}, null],
    ['overlay-1', 'legacy_app_installed', {}, false],
    ['overlay-1', 'permission_statuses', {}, []],
  ])('%s calling %s gets %j', async (label, command, args, result) => {
    await expect(backend.host(label).invoke(command, args)).resolves.toEqual(result);
  });

  // The same calls and exact texts the back-end's dispatcher is checked against.
  it.each(argumentCases.cases)('$command $args reads as the back-end reads it', async ({ command, args, error }) => {
    await expect(backend.host(argumentCases.label).invoke(command, args)).rejects.toThrow(new Error(error));
  });

  it('refuses to emit an event with an invalid name and lets only permitted windows listen', async () => {
    await expect(backend.host('chat-1').emit('bad name!', {})).rejects.toThrow(
      'Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.',
    );
    await expect(backend.host('chat-1').emit('settings-changed', {})).resolves.toBeUndefined();
    await expect(backend.host('pill').listen('settings-changed', () => {})).rejects.toThrow(
      'plugin:event|listen not allowed for window pill',
    );
  });

  it('rejects a bytes payload for a command that reads JSON arguments', async () => {
    await expect(backend.host('chat-1').invokeRaw('open_folder', new Uint8Array([1]), {})).rejects.toThrow(
      'command open_folder expected a value for key path but the IPC call used a bytes payload',
    );
  });
});

describe('the fake host reads messages as the back-end does', () => {
  // The same texts and exact answers the back-end's page channel is checked against.
  it.each(messageCases.cases)('answers $message', ({ message, answer }) => {
    const read = readBridgeMessage(message, messageCases.maxBytes);
    expect(read.ok ? 'read' : bridgeErrorReply(read.idJson, read.error)).toBe(answer);
  });

  it.each(messageCases.repaired)('reads the lone halves of $message as U+FFFD', ({ message, args }) => {
    const read = readBridgeMessage(message, messageCases.maxBytes);
    expect(read.ok && 'args' in read ? JSON.stringify(read.args) : read).toBe(args);
  });

  it('hands every call on with a lone surrogate half read as U+FFFD, as the back-end does', async () => {
    const backend = new FakeBackend();
    const host = backend.host('chat-1');
    const lone = 'Titel \ud83d';
    await host.invoke('take_pending_startup', { title: lone, [`k\udc00`]: ['\udc00x'] }).catch(() => null);
    expect(backend.calls[0]!.args).toEqual({ title: 'Titel \ufffd', 'k\ufffd': ['\ufffdx'] });
    const store = await host.store.load('settings.json', { autoSave: false });
    await store.set('title', lone);
    expect(backend.storeFile('settings.json').get('title')).toBe('Titel \ufffd');
    await host.invokeRaw('decode_image_bytes', new Uint8Array([1]), { name: lone }).catch(() => null);
    expect(backend.callsOf('decode_image_bytes')[0]!.headers).toEqual({ name: 'Titel \ufffd' });
    // A whole pair passes as it is.
    await host.invoke('take_pending_startup', { note: 'ok \ud83d\ude00' });
    expect(backend.calls.at(-1)!.args).toEqual({ note: 'ok \ud83d\ude00' });
  });
});

describe('gate rules from the contract', () => {
  // Different texts and classes from the shared file, so a hard-coded rule cannot pass.
  const gates: GateRules = {
    refusal: 'refused: {gate} / {label}',
    labels: { boss: { exact: 'boss' }, pane: { prefix: 'pane-' } },
    classes: { ControllerOnly: ['boss'], AppOnly: ['pane'], OverlayOnly: [], AppOrOverlay: ['boss', 'pane'] },
  };
  const backend = new FakeBackend({ ...CONTRACT, gates });

  it.each([
    ['main', 'hide_chat_window', 'refused: AppOnly / main'],
    ['chat-1', 'close_overlays', 'refused: AppOrOverlay / chat-1'],
    ['pane-1', 'clipboard_sequence', 'refused: ControllerOnly / pane-1'],
    ['{gate}$&', 'hide_chat_window', 'refused: AppOnly / {gate}$&'],
  ])('%s calling %s is refused with the contract refusal text', async (label, command, text) => {
    await expect(backend.host(label).invoke(command, {})).rejects.toThrow(new Error(text));
  });

  it.each([
    ['boss', 'clipboard_sequence'],
    ['pane-', 'hide_chat_window'],
    ['pane-7', 'close_overlays'],
  ])('%s passes the gate of %s', async (label, command) => {
    backend.answer(command, 'admitted');
    await expect(backend.host(label).invoke(command, {})).resolves.toBe('admitted');
  });

  // The same label cases the back-end's dispatcher is checked against.
  it.each(Object.entries(gateCases.admitted))('%s admits the shared label cases', (gate, expected) => {
    expect(expected).toHaveLength(gateCases.labels.length);
    gateCases.labels.forEach((label, i) => {
      expect(gateAdmits(gate as GateClass, label), `${label} / ${gate}`).toBe(expected[i]);
    });
    expect(gateRefusal('x', gate as GateClass)).toBe(`Fenster-Gate: x darf diesen Command nicht aufrufen (${gate})`);
  });

  it('defines every gate class the commands use and every label the classes name', () => {
    const { labels, classes } = CONTRACT.gates;
    const used = new Set(CONTRACT.commands.map((c) => c.gate));
    expect([...used].filter((gate) => !(gate in classes))).toEqual([]);
    for (const [gate, names] of Object.entries(classes)) {
      expect(names.filter((name) => !(name in labels)), gate).toEqual([]);
    }
    for (const [name, rule] of Object.entries(labels)) {
      const text = 'exact' in rule ? rule.exact : rule.prefix;
      expect(typeof text === 'string' && text !== '', name).toBe(true);
    }
  });
});
