// The frame of a chat window; the conversation itself is built inside it.
import { useTranslate } from '../i18n';

export function ChatShell() {
  const t = useTranslate();
  return (
    <main data-view="chat" className="flex h-screen flex-col bg-white text-slate-900">
      <header className="flex h-10 items-center px-3 text-sm font-medium">{t('quickActionBrand')}</header>
      <section className="flex flex-1 flex-col items-center justify-center gap-1 px-6 text-center">
        <h1 className="text-lg font-semibold">{t('emptyChat')}</h1>
        <p className="text-sm text-slate-500">{t('emptyChatHint')}</p>
      </section>
    </main>
  );
}
