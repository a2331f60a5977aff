// Small decisions of the headless pill that the shell provides.
import { firstChars, longerThan } from '../text/characters';

export { parseChipId } from './routing';

export interface ChipEntry {
  id: string;
  enabled: boolean;
  prompt: string;
}

export function isChipUsable(chipId: string, chips: ChipEntry[]): boolean {
  const chip = chips.find((c) => c.id === chipId);
  return !!chip && chip.enabled && chip.prompt.trim() !== '';
}

export interface AnswerOutcome {
  settled: boolean;
  ok: boolean;
  content: string;
  errorMessage: string;
}

interface MessageLike {
  role: string;
  content?: string;
  error?: { message?: string } | null;
}

export function answerOutcome(messages: MessageLike[]): AnswerOutcome {
  const last = messages.at(-1);
  if (!last || last.role !== 'assistant') return { settled: false, ok: false, content: '', errorMessage: '' };
  const content = last.content ?? '';
  const hasError = !!last.error;
  return {
    settled: true,
    ok: !hasError && content.trim() !== '',
    content,
    errorMessage: hasError ? (last.error?.message ?? '').trim() : '',
  };
}

export function shortenErrorText(outcome: AnswerOutcome, fallback: string): string {
  const text = outcome.errorMessage;
  if (!text) return fallback;
  return longerThan(text, 180) ? `${firstChars(text, 179)}…` : text;
}
