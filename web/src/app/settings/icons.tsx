// The side bar's icons, one small line drawing per section.
import type { ReactElement } from 'react';

const PATHS: Record<string, string> = {
  General: 'M12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8Zm8.5 4a8.4 8.4 0 0 0-.1-1.3l2-1.6-2-3.4-2.4 1a8 8 0 0 0-2.2-1.3L15.4 3h-4l-.4 2.4a8 8 0 0 0-2.2 1.3l-2.4-1-2 3.4 2 1.6a8.4 8.4 0 0 0 0 2.6l-2 1.6 2 3.4 2.4-1a8 8 0 0 0 2.2 1.3l.4 2.4h4l.4-2.4a8 8 0 0 0 2.2-1.3l2.4 1 2-3.4-2-1.6c.1-.4.1-.9.1-1.3Z',
  Models: 'M12 3 3 7.5l9 4.5 9-4.5L12 3Zm-9 9 9 4.5 9-4.5M3 16.5 12 21l9-4.5',
  Shortcuts: 'M3 7h18v10H3zM6 10h1m3 0h1m3 0h1m3 0h1M7 14h10',
  Chips: 'M4 8h16v8H4zM8 12h8',
  Appearance: 'M12 3a9 9 0 1 0 0 18c1 0 1.5-.8 1.5-1.5 0-.9-.7-1.3-.7-2.1 0-.9.7-1.4 1.6-1.4H17a4 4 0 0 0 4-4c0-5-4-9-9-9Z',
  Advanced: 'M4 6h10m4 0h2M4 12h4m4 0h8M4 18h12m4 0h0M14 4v4M8 10v4M16 16v4',
  Account: 'M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8Zm-8 9a8 8 0 0 1 16 0',
  Support: 'M4 6h16v12H4zM4 7l8 6 8-6',
};

export function SectionIcon(props: { name: string }): ReactElement {
  return (
    <svg className="settings-icon" width="18" height="18" viewBox="0 0 24 24" aria-hidden="true" data-icon={props.name.toLowerCase()}>
      <path d={PATHS[props.name] ?? ''} fill="none" stroke="currentColor" strokeWidth="1.7" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
