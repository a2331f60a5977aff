// Keeps the page's root element on the current theme: applied again whenever the theme, the
// accent source, the scale, the language or the system colours change.
import { useLayoutEffect } from 'react';
import { accentHexFor } from '../theme/accent';
import { applyTheme, ASSUMED_SYSTEM_COLORS } from '../theme/applyTheme';
import type { SettingsState } from '../settings';

export function useAppliedTheme({ settings, systemColors }: Pick<SettingsState, 'settings' | 'systemColors'>): void {
  const { theme, accentSource, interfaceScale, language } = settings.general;
  const colors = systemColors ?? ASSUMED_SYSTEM_COLORS;
  const { accent, appsUseLightTheme, highContrast } = colors;
  useLayoutEffect(() => {
    applyTheme(document.documentElement, {
      setting: theme,
      systemMode: appsUseLightTheme ? 'light' : 'dark',
      accentHex: accentHexFor(accentSource, accent),
      highContrast,
      scale: interfaceScale,
    });
  }, [theme, accentSource, interfaceScale, language, accent, appsUseLightTheme, highContrast]);
}
