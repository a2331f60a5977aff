// The region overlay's arithmetic: the rectangle between two pointer positions, which
// selections are large enough to report, and where a selection lies in the capture's pixels.

export interface Point {
  x: number;
  y: number;
}

/** A rectangle in the window's CSS pixels. */
export interface Selection {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Narrower or lower selections are taken for slips of the hand and cleared. */
export const MIN_SELECTION_PX = 4;

/** The size label sits this far above the selection, but never above the window's top edge. */
export const LABEL_OFFSET_PX = 20;

export function selectionBetween(start: Point, current: Point): Selection {
  return {
    x: Math.min(start.x, current.x),
    y: Math.min(start.y, current.y),
    w: Math.abs(current.x - start.x),
    h: Math.abs(current.y - start.y),
  };
}

export const isReportable = (selection: Selection | null): selection is Selection =>
  selection !== null && selection.w >= MIN_SELECTION_PX && selection.h >= MIN_SELECTION_PX;

export const sizeLabel = (selection: Selection) => `${Math.round(selection.w)} × ${Math.round(selection.h)}`;

export const labelTop = (selection: Selection) => Math.max(0, selection.y - LABEL_OFFSET_PX);

/** The capture's pixels under a selection; `factor` is capture pixels per CSS pixel. */
export function captureArea(selection: Selection, factor: number) {
  return {
    sx: Math.round(selection.x * factor),
    sy: Math.round(selection.y * factor),
    width: Math.round(selection.w * factor),
    height: Math.round(selection.h * factor),
  };
}

/** The veil over the whole window with a hole at the selection (even-odd fill). */
export function veilClipPath(selection: Selection): string {
  const { x, y, w, h } = selection;
  const inner = [`${x}px ${y}px`, `${x + w}px ${y}px`, `${x + w}px ${y + h}px`, `${x}px ${y + h}px`, `${x}px ${y}px`];
  return `polygon(evenodd, 0 0, 100% 0, 100% 100%, 0 100%, 0 0, ${inner.join(', ')})`;
}
