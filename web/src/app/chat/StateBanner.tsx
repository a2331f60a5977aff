// The state banner above the composer: a blocked error, the service being down, or the
// service's status message, with the action that leads on.
import type { ReactElement } from 'react';
import { useTranslate } from '../../i18n';

export type Banner = { kind: 'blocked'; text: string; settings: boolean } | { kind: 'down' | 'status'; text: string };

export function StateBanner(props: { banner: Banner | null; onSettings(): void; onRetry(): void }): ReactElement | null {
  const t = useTranslate();
  const { banner } = props;
  if (!banner) return null;
  return (
    <div className="state-banner" data-banner={banner.kind} role="status">
      <span>{banner.text}</span>
      {banner.kind === 'blocked' && banner.settings ? (
        <button type="button" className="text-button" onClick={props.onSettings}>
          {t('settings')}
        </button>
      ) : null}
      {banner.kind === 'down' ? (
        <button type="button" className="text-button" onClick={props.onRetry}>
          {t('retry')}
        </button>
      ) : null}
    </div>
  );
}
