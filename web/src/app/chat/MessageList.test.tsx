import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessage } from '../../chat/chatMessage';
import { EN } from '../../i18n/tables';
import { MessageList, type MessageListProps } from './MessageList';

afterEach(cleanup);

const failed = (id: string): ChatMessage => ({ id, role: 'assistant', content: '', error: { message: EN.serverError, retryable: true } });

function list(messages: ChatMessage[], onRetry: () => void) {
  const props: MessageListProps = {
    messages,
    streaming: false,
    streamingContent: '',
    activity: [],
    sources: [],
    searchNote: '',
    variants: {},
    insertionAvailable: false,
    onEdit: () => {},
    onRegenerate: () => {},
    onSelectVariant: () => {},
    onRetry,
  };
  return render(<MessageList {...props} />);
}

describe('Send again', () => {
  it('is offered by the failed answer that ends the chat, not by an earlier one', () => {
    const onRetry = vi.fn();
    const { container } = list(
      [{ id: 'q1', role: 'user', content: 'Frage 1' }, failed('a1'), { id: 'q2', role: 'user', content: 'Frage 2' }, failed('a2')],
      onRetry,
    );
    const buttons = screen.getAllByRole('button', { name: EN.resend });
    expect(buttons).toHaveLength(1);
    expect(container.querySelector('[data-message-id="a2"]')!.contains(buttons[0]!)).toBe(true);
    expect(container.querySelectorAll('.error-row')).toHaveLength(2);
    fireEvent.click(buttons[0]!);
    expect(onRetry).toHaveBeenCalledTimes(1);
  });
});
