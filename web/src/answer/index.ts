// Answer rendering: the views the message list shows for an answer, and the text forms of an
// answer (plain-text copy, insertion HTML, citation-marker removal).
//
// Interim plain rendering: the Markdown renderer replaces the bodies of this module; the
// exported names and props below are the ones the chat window uses.
import { createElement, type ReactElement } from 'react';
import type { ActivityEntry, ChatMessage } from '../chat/chatMessage';
import type { SearchSource } from '../engine/streamTypes';

export type InsertOperation = (text: string, html?: string | null, aiGenerated?: boolean) => Promise<'inserted' | 'copied' | 'targetBlocked'>;

export interface CodeBlockProps {
  content: string;
  streaming: boolean;
  live: boolean;
  /** Defaults to the bridge's `applyText`. */
  insert?: InsertOperation;
  insertionAvailable: boolean;
  aiGenerated: boolean;
  /** The message's `actionOutput`: "text" shows the content as one fenced block. */
  output?: 'text';
}

export interface ReasoningViewProps {
  text: string;
  live: boolean;
}

export interface ActivityViewProps {
  activity: readonly ActivityEntry[];
  sources: readonly SearchSource[];
  reasoning?: string;
  live: boolean;
}

export interface SourcesListProps {
  sources: readonly SearchSource[];
}

export function CodeBlock(props: CodeBlockProps): ReactElement {
  return createElement('div', { className: 'answer whitespace-pre-wrap' }, props.content);
}

export function ReasoningView(props: ReasoningViewProps): ReactElement {
  return createElement('div', { className: 'reasoning whitespace-pre-wrap' }, props.text);
}

export function ActivityView(_props: ActivityViewProps): ReactElement | null {
  return null;
}

export function SourcesList(props: SourcesListProps): ReactElement {
  return createElement(
    'ul',
    { className: 'sources' },
    props.sources.map((s) => createElement('li', { key: s.url }, s.domain)),
  );
}

export function removeCitationMarkers(text: string): string {
  return text;
}

/** The text the answer's copy button writes. */
export function answerPlainText(message: Pick<ChatMessage, 'content' | 'error' | 'actionOutput'>): string {
  if (message.actionOutput === 'text') return message.content;
  return message.content || (message.error ? `Error: ${message.error.message}` : '');
}

/** The HTML fragment sent with an insertion, or undefined when plain text says it all. */
export function insertionHtml(_text: string, _language: string): string | undefined {
  return undefined;
}
