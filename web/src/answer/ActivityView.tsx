// What an answer did before writing: a chain of steps (thinking, searching, fetching) with the
// elapsed time and the live reasoning, and afterwards a summary that opens to the same.
import { Fragment, useEffect, useState } from 'react';
import type { ActivityEntry } from '../chat/chatMessage';
import type { SearchSource } from '../engine/streamTypes';
import { useTranslate } from '../i18n/useTranslate';
import type { Translate } from '../i18n/translate';
import { ReasoningView } from './ReasoningView';
import { SourcesList } from './SourcesList';

export interface ActivityViewProps {
  activity: readonly ActivityEntry[];
  sources: readonly SearchSource[];
  reasoning?: string;
  live: boolean;
}

const REFRESH_MS = 500;
const CHAIN_LIMIT = 8;
const CHAIN_TAIL = 7;

function useNow(ticking: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!ticking) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), REFRESH_MS);
    return () => clearInterval(timer);
  }, [ticking]);
  return ticking ? now : Date.now();
}

function chip(entry: ActivityEntry, t: Translate): { text: string; title?: string } {
  if (entry.phase === 'searching') {
    const queries = (entry.queries?.length ? entry.queries : entry.query ? [entry.query] : []).map((q) => q.trim()).filter((q) => q !== '');
    if (queries.length === 0) return { text: t('statusSearching') };
    const more = queries.length > 1 ? ` +${queries.length - 1}` : '';
    return { text: `${t('statusSearching')}: ${queries[0]}${more}`, title: queries.length > 1 ? queries.join(', ') : undefined };
  }
  if (entry.phase === 'fetching') return { text: entry.domain ? `${t('statusFetching')}: ${entry.domain}` : t('statusFetching') };
  return { text: t('statusThinking') };
}

function Chain({ entries, t }: { entries: readonly ActivityEntry[]; t: Translate }) {
  const hidden = entries.length > CHAIN_LIMIT ? entries.length - 1 - CHAIN_TAIL : 0;
  const shown = hidden > 0 ? [entries[0]!, ...entries.slice(-CHAIN_TAIL)] : entries;
  return (
    <span className="activity-chain">
      {shown.map((entry, i) => {
        const { text, title } = chip(entry, t);
        return (
          <Fragment key={i}>
            {i > 0 ? <span className="activity-connector" aria-hidden="true" /> : null}
            <span className="activity-chip" data-phase={entry.phase} title={title}>
              {text}
            </span>
            {i === 0 && hidden > 0 ? <span className="activity-more">+{hidden}</span> : null}
          </Fragment>
        );
      })}
    </span>
  );
}

const seconds = (ms: number) => Math.max(0, Math.round(ms / 1000));

export function ActivityView({ activity, sources, reasoning, live }: ActivityViewProps) {
  const t = useTranslate();
  const [expanded, setExpanded] = useState(false);
  const writing = activity.find((entry) => entry.phase === 'writing');
  const last = activity[activity.length - 1];
  const chainMode = live && !writing;
  const now = useNow(chainMode && last !== undefined && last.endedAt === undefined);
  const first = activity[0];

  if (chainMode) {
    if (!first && !reasoning) return null;
    return (
      <div className="activity activity-live">
        {first ? (
          <div className="activity-row">
            <Chain entries={activity} t={t} />
            <span className="activity-elapsed">{`${Math.max(0, Math.floor((now - first.startedAt) / 1000))}s`}</span>
          </div>
        ) : null}
        {reasoning ? <ReasoningView text={reasoning} live /> : null}
      </div>
    );
  }

  if (!first || (!live && activity.length <= 1)) return null;
  if (!reasoning && sources.length === 0) return null;
  const end = writing ? writing.startedAt : (last!.endedAt ?? now);
  let summary = String(t('activityTook')).replace('{s}', String(seconds(end - first.startedAt)));
  if (sources.length > 0) summary += ` · ${sources.length} ${t(sources.length === 1 ? 'activitySource' : 'sources')}`;
  const steps = activity.filter((entry) => entry.phase !== 'writing');
  return (
    <div className="activity">
      <button type="button" className="activity-summary" aria-expanded={expanded} onClick={() => setExpanded((open) => !open)}>
        {summary}
      </button>
      {expanded ? (
        <div className="activity-details">
          {steps.length > 0 ? <Chain entries={steps} t={t} /> : null}
          {reasoning ? <ReasoningView text={reasoning} live={false} /> : null}
          {sources.length > 0 ? <SourcesList sources={sources} /> : null}
        </div>
      ) : null}
    </div>
  );
}
