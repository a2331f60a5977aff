// A model's reasoning as a condensed bullet list in a scrolling box that follows the end while
// the reasoning is still coming, unless the user scrolled up.
import { useLayoutEffect, useMemo, useRef } from 'react';
import { handleLinkClick } from './links';
import { renderReasoningMarkdown } from './markdown';
import { reasoningMarkdown } from './reasoning';
import { useThrottled } from './useThrottled';

export interface ReasoningViewProps {
  text: string;
  live: boolean;
}

const FOLLOW_SLACK_PX = 24;

export function ReasoningView({ text, live }: ReasoningViewProps) {
  const shown = useThrottled(text, live);
  const html = useMemo(() => {
    const markdown = reasoningMarkdown(shown);
    return markdown === '' ? '' : renderReasoningMarkdown(markdown);
  }, [shown]);
  const box = useRef<HTMLDivElement>(null);
  const following = useRef(true);

  useLayoutEffect(() => {
    const element = box.current;
    if (element && live && following.current) element.scrollTop = element.scrollHeight;
  }, [html, live]);

  if (html === '') return null;
  return (
    <div
      ref={box}
      className="reasoning"
      onScroll={(event) => {
        const element = event.currentTarget;
        following.current = element.scrollHeight - element.scrollTop - element.clientHeight <= FOLLOW_SLACK_PX;
      }}
      onClick={handleLinkClick}
      onAuxClick={handleLinkClick}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}
