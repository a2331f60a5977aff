// The hidden controller window: it shows nothing and keeps the program's standing duties.
import { useEffect, useMemo, useRef, useState } from 'react';
import {
  applyChatWindowSettings,
  CHIP_ORDER,
  onSettingsChanged,
  registerHotkeys,
  registerHotkeysArgs,
  startBackgroundMaintenance,
  type ShortcutWarnings,
} from '../bridge';
import { setLanguage } from '../i18n/language';
import { scheduleDaily } from '../shell/scheduleDaily';
import { getStartupData } from '../shell/startupData';
import {
  adoptBroadcast,
  maintenanceRetentionDays,
  saveWithNextRevision,
  type AppSettings,
  type LoadResult,
  type ShortcutEntry,
} from '../settings/model';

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

function useControllerSettings(): { loaded: LoadResult | null; setSettings: (s: AppSettings) => void } {
  const [loaded, setLoaded] = useState<LoadResult | null>(null);
  useEffect(() => {
    let live = true;
    const data = getStartupData();
    // Ready once the settings are known and the capability request has settled.
    let unsubscribe: (() => void) | undefined;
    void Promise.all([data.settings, data.capabilities.catch(() => null)]).then(([result]) => {
      if (!live) return;
      setLanguage(result.settings.general.language === 'de' ? 'de' : 'en');
      setLoaded(result);
    });
    onSettingsChanged((payload) => {
      setLoaded((prev) => {
        const next = prev && adoptBroadcast(prev.settings, payload);
        if (!next) return prev;
        setLanguage(next.general.language === 'de' ? 'de' : 'en');
        return { ...prev, settings: next };
      });
    }).then(
      (off) => (live ? (unsubscribe = off) : off()),
      () => {},
    );
    return () => {
      live = false;
      unsubscribe?.();
    };
  }, []);
  return {
    loaded,
    setSettings: (settings) => setLoaded((prev) => (prev ? { ...prev, settings } : prev)),
  };
}

export function ControllerWindow() {
  const { loaded, setSettings } = useControllerSettings();
  const settings = loaded?.settings;
  const latest = useRef<LoadResult | null>(null);
  latest.current = loaded;

  const hotkeyArgs = useMemo(() => (settings ? JSON.stringify(registerHotkeysArgs(settings)) : null), [settings]);
  useEffect(() => {
    if (!hotkeyArgs || !latest.current) return;
    let live = true;
    void registerHotkeys(latest.current.settings).then(
      async (warnings) => {
        const current = latest.current;
        if (!live || !current || current.status === 'error') return;
        const next = withWarnings(current.settings, warnings ?? {});
        if (!next) return;
        try {
          setSettings(await saveWithNextRevision(next));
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
    if (!latest.current) return;
    void applyChatWindowSettings(latest.current.settings.general).catch(() => {});
  }, [alwaysOnTop, keepRunningInTray]);

  const retentionDays = settings ? maintenanceRetentionDays(settings) : undefined;
  useEffect(() => {
    if (retentionDays === undefined) return;
    return scheduleDaily(() => startBackgroundMaintenance(retentionDays, []));
  }, [retentionDays]);

  return <div aria-hidden="true" data-view="controller" />;
}
