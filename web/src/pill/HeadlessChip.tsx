// The pill page's entry: takes the pending start at once (and waits for its capture while the
// settings load), then starts the worker in the settings' language and theme. Settings that
// cannot be loaded end the page with a notification and nothing shown.
import { useLayoutEffect, useState } from 'react';
import {
  getSystemColors,
  headlessComplete,
  isInApplication,
  getHost,
  takePendingStartup,
  type ChipId,
  type SystemColors,
} from '../bridge';
import { waitForCaptureOutcome, type CaptureOutcome } from '../app/chat/captureOutcome';
import { setLanguage } from '../i18n/language';
import { translate } from '../i18n/translate';
import type { AppSettings } from '../settings/defaults';
import { loadSettings } from '../settings/settingsFile';
import { accentHexFor } from '../theme/accent';
import { applyTheme, ASSUMED_SYSTEM_COLORS } from '../theme/applyTheme';
import { HeadlessWorker } from './HeadlessWorker';
import { NOTIFICATION_TITLE } from './headlessRun';

/** The pill's text does not follow the interface scale. */
const PILL_SCALE = 100;

type Start = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; settings: AppSettings; capture: Promise<CaptureOutcome | null> };

// What the page takes once, kept per host: a render that runs twice must not take it twice.
const starts = new WeakMap<object, Promise<Start>>();
const NO_HOST = {};

async function startPage(): Promise<Start> {
  const capture = takePendingStartup().then(
    (pending) => (pending?.kind === 'capture' ? waitForCaptureOutcome(pending.sequence) : null),
    () => null,
  );
  const colors = getSystemColors().catch((): SystemColors => ASSUMED_SYSTEM_COLORS);
  try {
    const loaded = await loadSettings();
    if (loaded.status === 'error') throw new Error(loaded.error ?? 'settings');
    const settings = loaded.settings;
    const system = await colors;
    setLanguage(settings.general.language === 'de' ? 'de' : 'en');
    applyTheme(document.documentElement, {
      setting: settings.general.theme,
      systemMode: system.appsUseLightTheme ? 'light' : 'dark',
      accentHex: accentHexFor(settings.general.accentSource, system.accent),
      highContrast: system.highContrast,
      scale: PILL_SCALE,
    });
    return { state: 'ready', settings, capture };
  } catch {
    await headlessComplete({ title: NOTIFICATION_TITLE, text: String(translate('headlessSettingsFailed')) }).catch(() => null);
    return { state: 'failed' };
  }
}

function pageStart(): Promise<Start> {
  const key: object = isInApplication() ? getHost() : NO_HOST;
  let start = starts.get(key);
  if (!start) {
    start = startPage();
    starts.set(key, start);
  }
  return start;
}

export default function HeadlessChip({ chip }: { chip: ChipId }) {
  const [start, setStart] = useState<Start>({ state: 'loading' });
  // The pill stylesheet shapes the whole page once the root element is marked as the pill's.
  useLayoutEffect(() => {
    document.documentElement.dataset.window = 'pill';
    let live = true;
    void pageStart().then((s) => live && setStart(s));
    return () => {
      live = false;
    };
  }, []);
  if (start.state !== 'ready') return null;
  return <HeadlessWorker chip={chip} settings={start.settings} capture={start.capture} />;
}
