// The reasoning levels a slot offers for its model, and the level that replaces a stored one
// that is not offered.
import type { CatalogModel } from '../../engine/managedCatalog';

export const LEVEL_ORDER = ['low', 'medium', 'high', 'xhigh', 'max'] as const;
const OFFERABLE = ['low', 'medium', 'high', 'xhigh'];
const LABELS: Record<string, string> = { low: 'Low', medium: 'Med', high: 'High', xhigh: 'xHigh', max: 'Max' };

/** The catalogue's levels for a model it lists (never max), else low to xhigh. */
export function offeredLevels(model: CatalogModel | null): string[] {
  const own = model?.reasoning?.filter((level) => OFFERABLE.includes(level)) ?? [];
  return model?.reasoning && model.reasoning.length > 0 ? own : [...OFFERABLE];
}

export function levelLabel(level: string): string {
  return LABELS[level] ?? level.charAt(0).toUpperCase() + level.slice(1);
}

/** The stored level when offered, else the offered one nearest to it; on a tie the one offered first. */
export function nearestLevel(stored: string, offered: readonly string[]): string | null {
  if (offered.length === 0 || offered.includes(stored)) return offered.length === 0 ? null : stored;
  const rank = (level: string) => (LEVEL_ORDER as readonly string[]).indexOf(level);
  const from = rank(stored);
  if (from < 0) return offered[0]!;
  let best = offered[0]!;
  for (const level of offered) {
    const distance = Math.abs(rank(level) - from);
    if (distance < Math.abs(rank(best) - from)) best = level;
  }
  return best;
}
