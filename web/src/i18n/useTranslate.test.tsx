import { act, cleanup, render, screen } from '@testing-library/react';
import { memo } from 'react';
import { afterEach, expect, it } from 'vitest';
import { ChatWindow } from '../app/chat/ChatWindow';
import { setLanguage, useTranslate, type Translate } from './index';

afterEach(() => {
  cleanup();
  setLanguage('en');
});

// A memoised child only renders again when its props change, so it sees a language change
// only if the hook hands out a different function for the new language.
const Label = memo(function Label({ t }: { t: Translate }) {
  return <span data-testid="label">{t('settings')}</span>;
});

function Probe() {
  const t = useTranslate();
  return <Label t={t} />;
}

it('renders again in the new language, also through a memoised child', () => {
  render(<Probe />);
  expect(screen.getByTestId('label').textContent).toBe('Settings');
  act(() => setLanguage('de'));
  expect(screen.getByTestId('label').textContent).toBe('Einstellungen');
  act(() => setLanguage('en'));
  expect(screen.getByTestId('label').textContent).toBe('Settings');
});

it('picks up a language set before mounting and follows it in the chat window frame', () => {
  setLanguage('de');
  render(<ChatWindow />);
  expect(screen.getByRole('heading').textContent).toBe('Wobei kann ich helfen?');
  act(() => setLanguage('en'));
  expect(screen.getByRole('heading').textContent).toBe('What can I help with?');
});
