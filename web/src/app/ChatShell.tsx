// The frame of a chat window; the conversation itself is built inside it.
import { useEffect, useState } from 'react';
import { onLanguageChange, translate } from '../i18n';

function useLanguageRender(): void {
  const [, setTick] = useState(0);
  useEffect(() => onLanguageChange(() => setTick((t) => t + 1)), []);
}

export function ChatShell() {
  useLanguageRender();
  return (
    <main data-view="chat" className="flex h-screen flex-col bg-white text-slate-900">
      <header className="flex h-10 items-center px-3 text-sm font-medium">{translate('quickActionBrand')}</header>
      <section className="flex flex-1 flex-col items-center justify-center gap-1 px-6 text-center">
        <h1 className="text-lg font-semibold">{translate('emptyChat')}</h1>
        <p className="text-sm text-slate-500">{translate('emptyChatHint')}</p>
      </section>
    </main>
  );
}
