// The frame of a chat window; the conversation itself is built inside it.
import { useEffect } from 'react';
import { useTranslate } from '../i18n';
import { FloatingNoticeHost, InlineNoticeHost } from '../notices';
import { showLoadFailure } from '../settings';
import { useAppliedTheme } from './useAppliedTheme';
import { useSettings } from './useSettings';

export function ChatShell() {
  const t = useTranslate();
  const current = useSettings();
  useAppliedTheme(current);
  const { ready, loadStatus } = current;
  const language = current.settings.general.language;
  useEffect(showLoadFailure, [ready, loadStatus, language]);

  return (
    <main data-view="chat" className="app-shell flex h-screen flex-col bg-pm-bg text-pm-fg">
      <header className="flex h-10 items-center px-3 text-sm font-medium">{t('quickActionBrand')}</header>
      <section className="flex flex-1 flex-col items-center justify-center gap-1 px-6 text-center">
        <h1 className="text-lg font-semibold">{t('emptyChat')}</h1>
        <p className="text-sm text-pm-fg-muted">{t('emptyChatHint')}</p>
      </section>
      <footer className="px-3 pb-3" data-dock="composer">
        <InlineNoticeHost />
      </footer>
      <FloatingNoticeHost />
    </main>
  );
}
