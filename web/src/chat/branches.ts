// The branch table: each point where the user edited a question or asked for another answer
// keeps every variant with the messages that followed it, so switching back restores them.
import type { ChatMessage } from './chatMessage';

export interface BranchAlternative {
  message: ChatMessage;
  tail: ChatMessage[];
}

export interface BranchPoint {
  alternatives: BranchAlternative[];
  index: number;
}

export type BranchTable = Map<string, BranchPoint>;

export const branchIdOf = (message: ChatMessage): string => message.branchId ?? message.id;

/** The point for the visible message at `index`, made with that message and what follows as its only variant. */
export function ensureBranch(table: BranchTable, visible: readonly ChatMessage[], index: number): string {
  const message = visible[index]!;
  const id = branchIdOf(message);
  if (!table.has(id)) {
    table.set(id, { alternatives: [{ message: { ...message, branchId: id }, tail: visible.slice(index + 1) }], index: 0 });
  }
  return id;
}

/** The selected variant takes what is shown from `index` on. */
export function syncCurrentAlternative(table: BranchTable, visible: readonly ChatMessage[], index: number): void {
  const message = visible[index];
  if (!message) return;
  const point = table.get(branchIdOf(message));
  if (!point) return;
  point.alternatives[point.index] = { message, tail: visible.slice(index + 1) };
}

/** A new selected variant with an empty tail. */
export function addAlternative(table: BranchTable, branchId: string, message: ChatMessage): void {
  const point = table.get(branchId);
  if (!point) return;
  point.alternatives.push({ message, tail: [] });
  point.index = point.alternatives.length - 1;
}

/** The visible messages with the chosen variant at the branch message, or null when there is no such variant. */
export function selectAlternative(table: BranchTable, visible: readonly ChatMessage[], branchId: string, index: number): ChatMessage[] | null {
  const point = table.get(branchId);
  const at = visible.findIndex((m) => branchIdOf(m) === branchId);
  const chosen = point?.alternatives[index];
  if (!point || at < 0 || !chosen) return null;
  point.index = index;
  return [...visible.slice(0, at), chosen.message, ...chosen.tail];
}

/** The selected variant becomes the message carrying the branch id and everything after it. */
export function replaceCurrentAlternative(table: BranchTable, visible: readonly ChatMessage[], branchId: string): void {
  const at = visible.findIndex((m) => m.branchId === branchId);
  const point = table.get(branchId);
  if (!point || at < 0) return;
  point.alternatives[point.index] = { message: visible[at]!, tail: visible.slice(at + 1) };
}

/** {index, count} per visible branch point with two or more variants. */
export function variants(table: BranchTable, visible: readonly ChatMessage[]): Record<string, { index: number; count: number }> {
  const out: Record<string, { index: number; count: number }> = {};
  for (const message of visible) {
    const point = message.branchId ? table.get(message.branchId) : undefined;
    if (point && point.alternatives.length >= 2) out[message.branchId!] = { index: point.index, count: point.alternatives.length };
  }
  return out;
}
