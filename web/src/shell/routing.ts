import type { ChipId } from '../bridge';

export function parseChipId(value: string | null | undefined): ChipId | null {
  return value === 'improve' || value === 'fix' || value === 'explain' || value === 'summarize' ? value : null;
}

export type Route = { view: 'pill'; chip: ChipId } | { view: 'overlay'; screenId: string } | { view: 'app' };

/** What the main entry shows: the pill first, then an overlay, else the application module. */
export function routeFor(search: string): Route {
  const params = new URLSearchParams(search);
  const chip = parseChipId(params.get('headless'));
  if (chip) return { view: 'pill', chip };
  const overlay = params.get('overlay');
  if (overlay !== null) return { view: 'overlay', screenId: overlay };
  return { view: 'app' };
}
