// The row below the last message while an answer is awaited: its activity and reasoning so far,
// or the typing dots before anything arrived.
import type { ReactElement } from 'react';
import { ActivityView } from '../../answer';
import type { ActivityEntry } from '../../chat/chatMessage';
import type { SearchSource } from '../../engine/streamTypes';
import { useTranslate } from '../../i18n';

export interface LiveActivityProps {
  activity: readonly ActivityEntry[];
  sources: readonly SearchSource[];
  reasoning: string | undefined;
}

export function LiveActivity({ activity, sources, reasoning }: LiveActivityProps): ReactElement {
  const t = useTranslate();
  return (
    <div className="live-activity" data-live-activity="true">
      {activity.length > 0 || reasoning ? (
        <ActivityView activity={activity} sources={sources} {...(reasoning ? { reasoning } : {})} live />
      ) : (
        <span className="typing-dots" aria-label={t('statusThinking')}>
          <span />
          <span />
          <span />
        </span>
      )}
    </div>
  );
}
