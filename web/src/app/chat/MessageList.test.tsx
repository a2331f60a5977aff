import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ActivityEntry, ChatMessage } from '../../chat/chatMessage';
import { EN } from '../../i18n/tables';
import { defaultSettings } from '../../settings/defaults';
import { MessageList, type MessageListProps } from './MessageList';

afterEach(cleanup);

const failed = (id: string): ChatMessage => ({ id, role: 'assistant', content: '', error: { message: EN.serverError, retryable: true } });

function list(messages: ChatMessage[], change: Partial<MessageListProps> = {}) {
  const props: MessageListProps = {
    messages,
    streaming: false,
    streamingContent: '',
    activity: [],
    sources: [],
    searchNote: '',
    variants: {},
    chips: defaultSettings().promptChips,
    insertionAvailable: false,
    onEdit: () => {},
    onRegenerate: () => {},
    onSelectVariant: () => {},
    onRetry: () => {},
    ...change,
  };
  return render(<MessageList {...props} />);
}

describe('Send again', () => {
  it('is offered by the failed answer that ends the chat, not by an earlier one', () => {
    const onRetry = vi.fn();
    const { container } = list(
      [{ id: 'q1', role: 'user', content: 'Frage 1' }, failed('a1'), { id: 'q2', role: 'user', content: 'Frage 2' }, failed('a2')],
      { onRetry },
    );
    const buttons = screen.getAllByRole('button', { name: EN.resend });
    expect(buttons).toHaveLength(1);
    expect(container.querySelector('[data-message-id="a2"]')!.contains(buttons[0]!)).toBe(true);
    expect(container.querySelectorAll('.error-row')).toHaveLength(2);
    fireEvent.click(buttons[0]!);
    expect(onRetry).toHaveBeenCalledTimes(1);
  });
});

describe('the live answer', () => {
  const question: ChatMessage = { id: 'q', role: 'user', content: 'Warum?' };
  const thinking: ActivityEntry[] = [{ phase: 'thinking', startedAt: Date.now() }];

  it('shows the reasoning below the thinking step before the answer text starts, once', () => {
    const { container } = list([question, { id: 'a', role: 'assistant', content: '', reasoning: '**Plan** Erst die Frage lesen' }], {
      streaming: true,
      activity: thinking,
    });
    const row = container.querySelector('[data-live-activity]')!;
    expect(row.querySelector('.activity-chip')!.textContent).toBe(EN.statusThinking);
    expect(row.querySelector('.reasoning')!.textContent).toContain('Plan — Erst die Frage lesen');
    expect(container.querySelectorAll('.reasoning')).toHaveLength(1);
  });

  it('folds the reasoning into the summary once the answer is written', () => {
    const writing: ActivityEntry[] = [{ ...thinking[0]!, endedAt: Date.now() }, { phase: 'writing', startedAt: Date.now() }];
    const { container } = list([question, { id: 'a', role: 'assistant', content: 'Darum.', reasoning: 'Erst lesen' }], { streaming: true, activity: writing });
    expect(container.querySelector('[data-live-activity]')).toBeNull();
    expect(container.querySelector('.reasoning')).toBeNull();
    fireEvent.click(container.querySelector('.activity-summary')!);
    expect(container.querySelector('.reasoning')!.textContent).toContain('Erst lesen');
  });
});

describe('a chip question', () => {
  it.each([
    ['its own name', '  Kürzer  ', 'Kürzer'],
    ['the interface text without a name', undefined, EN.chipSummarize],
  ])('shows %s', (_name, label, shown) => {
    const chips = defaultSettings().promptChips.map((c) => (c.id === 'summarize' && label !== undefined ? { ...c, label } : c));
    const { container } = list([{ id: 'q', role: 'user', content: 'Fasse zusammen', action: 'summarize', displayContent: '' }], { chips });
    expect(container.querySelector('.chip-label')!.textContent).toBe(shown);
  });
});
