// The web sources of an answer: one link per source, opened in the default browser.
import type { SearchSource } from '../engine/streamTypes';
import { externalWebUrl, openWebUrl } from './links';

export interface SourcesListProps {
  sources: readonly SearchSource[];
}

function domainOf(source: SearchSource): string {
  let domain = source.domain;
  if (!domain) {
    try {
      domain = new URL(source.url).hostname;
    } catch {
      domain = source.url;
    }
  }
  return domain.replace(/^www\./i, '');
}

export function SourcesList({ sources }: SourcesListProps) {
  return (
    <ul className="sources">
      {sources.map((source, i) => {
        // Only a web address becomes a link target; search results are outside input.
        const href = externalWebUrl(source.url) ?? undefined;
        return (
          <li key={`${i}:${source.url}`}>
            <a
              href={href}
              title={source.title ? `${source.title}\n${source.url}` : source.url}
              onClick={(event) => {
                event.preventDefault();
                openWebUrl(source.url);
              }}
              onAuxClick={(event) => event.preventDefault()}
            >
              {domainOf(source)}
            </a>
          </li>
        );
      })}
    </ul>
  );
}
