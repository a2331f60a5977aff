// Where the tour draws: the spotlight around a target, the bubble's size and place beside it,
// and the bubble's arrow pointing at the spotlight. Lengths scale with the interface scale s.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type Placement = 'top' | 'bottom' | 'left' | 'right';

export interface Viewport {
  width: number;
  height: number;
}

/** The bubble's distance from the spotlight and the margin every side keeps to the window. */
export const BUBBLE_GAP = 12;
export const WINDOW_MARGIN = 8;
const BASE_BUBBLE_WIDTH = 300;
const BASE_BUBBLE_HEIGHT = 100;
const ARROW_HALF = 5;
const ARROW_MIN = 14;
const ARROW_END_ROOM = 24;

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), Math.max(low, high));

/** The interface scale from the root font size in pixels. */
export function scaleFactor(rootFontPx: number): number {
  return Number.isFinite(rootFontPx) && rootFontPx > 0 ? rootFontPx / 16 : 1;
}

export function spotlightBox(target: Box, margin: number, s: number): Box {
  const grow = margin * s;
  return { left: target.left - grow, top: target.top - grow, width: target.width + 2 * grow, height: target.height + 2 * grow };
}

export function bubbleSize(s: number, viewport: Viewport, measuredHeight: number | null): { width: number; height: number } {
  return { width: Math.min(BASE_BUBBLE_WIDTH * s, viewport.width - 16), height: measuredHeight ?? BASE_BUBBLE_HEIGHT * s };
}

function candidate(placement: Placement, spot: Box, width: number, height: number, viewport: Viewport): { left: number; top: number } {
  const across = clamp(spot.left + spot.width / 2 - width / 2, WINDOW_MARGIN, viewport.width - WINDOW_MARGIN - width);
  const down = clamp(spot.top + spot.height / 2 - height / 2, WINDOW_MARGIN, viewport.height - WINDOW_MARGIN - height);
  switch (placement) {
    case 'top':
      return { left: across, top: spot.top - BUBBLE_GAP - height };
    case 'bottom':
      return { left: across, top: spot.top + spot.height + BUBBLE_GAP };
    case 'left':
      return { left: spot.left - BUBBLE_GAP - width, top: down };
    case 'right':
      return { left: spot.left + spot.width + BUBBLE_GAP, top: down };
  }
}

function fits(position: { left: number; top: number }, width: number, height: number, viewport: Viewport): boolean {
  return (
    position.left >= WINDOW_MARGIN &&
    position.top >= WINDOW_MARGIN &&
    position.left + width <= viewport.width - WINDOW_MARGIN &&
    position.top + height <= viewport.height - WINDOW_MARGIN
  );
}

export interface BubblePlace {
  placement: Placement;
  left: number;
  top: number;
}

/** The step's placement if it fits, else top, bottom, left, right; with none fitting, the step's own kept inside the window. */
export function placeBubble(preferred: Placement, spot: Box, width: number, height: number, viewport: Viewport): BubblePlace {
  for (const placement of [preferred, 'top', 'bottom', 'left', 'right'] as const) {
    const position = candidate(placement, spot, width, height, viewport);
    if (fits(position, width, height, viewport)) return { placement, ...position };
  }
  const own = candidate(preferred, spot, width, height, viewport);
  return { placement: preferred, left: clamp(own.left, 0, viewport.width - width), top: clamp(own.top, 0, viewport.height - height) };
}

/** The arrow's offset along the bubble's edge that faces the spotlight, pointing at its centre. */
export function arrowOffset(place: BubblePlace, spot: Box, width: number, height: number): number {
  const vertical = place.placement === 'top' || place.placement === 'bottom';
  const centre = vertical ? spot.left + spot.width / 2 : spot.top + spot.height / 2;
  const start = vertical ? place.left : place.top;
  const extent = vertical ? width : height;
  return clamp(centre - start - ARROW_HALF, ARROW_MIN, extent - ARROW_END_ROOM);
}
