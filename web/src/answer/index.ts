// Answer rendering: the views the message list shows for an answer, and the text forms of an
// answer (plain-text copy, insertion HTML, citation-marker removal).
import './answer.css';

export { CodeBlock, showInView, type CodeBlockProps, type InsertOperation } from './AnswerView';
export { ReasoningView, type ReasoningViewProps } from './ReasoningView';
export { ActivityView, type ActivityViewProps } from './ActivityView';
export { SourcesList, type SourcesListProps } from './SourcesList';
export { removeCitationMarkers } from './citations';
export { answerPlainText } from './plainText';
export { insertionHtml } from './insertion';
