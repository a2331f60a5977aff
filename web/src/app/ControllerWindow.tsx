// The hidden controller window: it shows nothing and keeps the program's standing duties.
import { useEffect, useMemo, useRef } from 'react';
import {
  applyChatWindowSettings,
  CHIP_ORDER,
  registerHotkeys,
  registerHotkeysArgs,
  startBackgroundMaintenance,
  type ShortcutWarnings,
} from '../bridge';
import { followFactoryReset, startRetentionReminder } from '../services';
import { scheduleDaily } from '../shell/scheduleDaily';
import { maintenanceRetentionDays, saveWithoutBroadcast, type AppSettings, type ShortcutEntry } from '../settings';
import { useAppliedTheme } from './useAppliedTheme';
import { useSettings, type UseSettings } from './useSettings';

type WarningKey = keyof ShortcutWarnings;

function shortcutEntry(settings: AppSettings, key: WarningKey): ShortcutEntry | undefined {
  if (key === 'context' || key === 'blank' || key === 'focusLast') return settings.shortcuts[key];
  return settings.shortcuts.chips[key];
}

const WARNING_KEYS: WarningKey[] = ['context', 'blank', 'focusLast', ...CHIP_ORDER];

/** The settings with every shortcut's warning set from the answer, or null when nothing changed. */
export function withWarnings(settings: AppSettings, warnings: ShortcutWarnings): AppSettings | null {
  const changed = WARNING_KEYS.some((key) => (shortcutEntry(settings, key)?.warning ?? null) !== (warnings[key] ?? null));
  if (!changed) return null;
  const next = structuredClone(settings);
  for (const key of WARNING_KEYS) {
    const entry = shortcutEntry(next, key);
    if (!entry) continue;
    const warning = warnings[key];
    if (warning) entry.warning = warning;
    else delete entry.warning;
  }
  return next;
}

export function ControllerWindow() {
  const current = useSettings();
  useAppliedTheme(current);
  const settings = current.ready ? current.settings : undefined;
  const latest = useRef<UseSettings>(current);
  latest.current = current;

  const hotkeyArgs = useMemo(() => (settings ? JSON.stringify(registerHotkeysArgs(settings)) : null), [settings]);
  useEffect(() => {
    if (!hotkeyArgs) return;
    let live = true;
    void registerHotkeys(latest.current.settings).then(
      async (warnings) => {
        const now = latest.current;
        if (!live || now.loadStatus === 'error') return;
        const next = withWarnings(now.settings, warnings ?? {});
        if (!next) return;
        try {
          await saveWithoutBroadcast(next);
        } catch {
          // the warnings are written again after the next registration
        }
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [hotkeyArgs]); // eslint-disable-line react-hooks/exhaustive-deps

  const alwaysOnTop = settings?.general.alwaysOnTop;
  const keepRunningInTray = settings?.general.keepRunningInTray;
  useEffect(() => {
    if (alwaysOnTop === undefined) return;
    void applyChatWindowSettings(latest.current.settings.general).catch(() => {});
  }, [alwaysOnTop, keepRunningInTray]);

  const retentionDays = settings ? maintenanceRetentionDays(settings) : undefined;
  useEffect(() => {
    if (retentionDays === undefined) return;
    return scheduleDaily(() => startBackgroundMaintenance(retentionDays, []));
  }, [retentionDays]);

  const reminderLanguage = settings?.onboardingCompleted ? settings.general.language : null;
  useEffect(() => {
    if (reminderLanguage === null) return;
    return startRetentionReminder(reminderLanguage);
  }, [reminderLanguage]);

  // After another window's factory reset the controller starts over with the fresh settings.
  useEffect(() => {
    let off: (() => void) | null = null;
    let live = true;
    followFactoryReset().then((unsubscribe) => (live ? (off = unsubscribe) : unsubscribe()), () => null);
    return () => {
      live = false;
      off?.();
    };
  }, []);

  return <div aria-hidden="true" data-view="controller" />;
}
