import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EN } from '../../i18n/tables';
import { Tour } from './Tour';
import { arrowOffset, bubbleSize, placeBubble, scaleFactor, spotlightBox, type Box, type Placement } from './tourGeometry';

describe('the tour geometry', () => {
  it.each([
    ['100 %', 16, 420, 300],
    ['125 %', 20, 420, 375],
    ['125 % in a narrow window', 20, 360, 344],
  ])('at %s the bubble width follows the scale and the window', (_name, rootFont, windowWidth, width) => {
    expect(bubbleSize(scaleFactor(rootFont), { width: windowWidth, height: 640 }, null)).toEqual({ width, height: 100 * (rootFont / 16) });
  });

  it('grows the spotlight by the margin times the scale', () => {
    expect(spotlightBox({ left: 100, top: 200, width: 40, height: 20 }, 4, 1.25)).toEqual({ left: 95, top: 195, width: 50, height: 30 });
  });

  const wide = { width: 1000, height: 640 };
  // [case, preferred, spotlight, viewport, the placement taken, its left and top]
  it.each<[string, Placement, Box, { width: number; height: number }, Placement, number, number]>([
    ['top at the top edge falls to bottom', 'top', { left: 100, top: 20, width: 40, height: 20 }, wide, 'bottom', 8, 52],
    ['bottom at the bottom edge falls to top', 'bottom', { left: 500, top: 600, width: 40, height: 30 }, wide, 'top', 370, 488],
    ['a full-height target at the left edge takes right', 'top', { left: 0, top: 0, width: 200, height: 640 }, wide, 'right', 212, 270],
    ['a full-height target at the right edge takes left', 'bottom', { left: 700, top: 0, width: 300, height: 640 }, wide, 'left', 388, 270],
    ['nothing fits: the step placement kept in the window', 'top', { left: 0, top: 0, width: 300, height: 200 }, { width: 320, height: 200 }, 'top', 8, 0],
  ])('%s', (_name, preferred, spot, viewport, placement, left, top) => {
    expect(placeBubble(preferred, spot, 300, 100, viewport)).toEqual({ placement, left, top });
  });

  it.each([
    ['a spotlight left of the bubble', { left: 0, top: 300, width: 10, height: 10 }, 14],
    ['a spotlight in the middle', { left: 140, top: 300, width: 20, height: 10 }, 137],
    ['a spotlight right of the bubble', { left: 390, top: 300, width: 20, height: 10 }, 276],
  ])('the arrow of %s', (_name, spot, offset) => {
    expect(arrowOffset({ placement: 'top', left: 8, top: 100 }, spot, 300, 100)).toBe(offset);
  });

  it('keeps the arrow of a side placement along the height', () => {
    expect(arrowOffset({ placement: 'right', left: 200, top: 100 }, { left: 0, top: 500, width: 10, height: 10 }, 300, 120)).toBe(96);
  });
});

describe('the tour', () => {
  let rects: Map<Element, Box>;

  function target(name: string, box: Box | null): HTMLButtonElement {
    const element = document.createElement('button');
    element.dataset.tour = name;
    element.textContent = name;
    document.body.append(element);
    if (box) rects.set(element, box);
    return element;
  }

  beforeEach(() => {
    vi.useFakeTimers();
    rects = new Map();
    vi.spyOn(Element.prototype, 'getClientRects').mockImplementation(function (this: Element) {
      return (rects.has(this) ? [rects.get(this)] : []) as unknown as DOMRectList;
    });
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      const b = rects.get(this) ?? { left: 0, top: 0, width: 0, height: 0 };
      return { ...b, x: b.left, y: b.top, right: b.left + b.width, bottom: b.top + b.height, toJSON: () => b } as DOMRect;
    });
  });

  afterEach(() => {
    cleanup();
    document.body.innerHTML = '';
    document.documentElement.style.fontSize = '';
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  async function startTour() {
    const ends: number[] = [];
    render(<Tour onEnd={() => ends.push(1)} />);
    await act(() => vi.advanceTimersByTimeAsync(20));
    return ends;
  }

  const frame = () => act(() => vi.advanceTimersByTimeAsync(20));
  const title = () => document.querySelector('.tour-title')?.textContent ?? null;
  const dots = () => document.querySelectorAll('.tour-dot').length;

  it('shows two steps and two dots when the history button is hidden, Next focused on each, and gives the focus back', async () => {
    target('slot-switch', { left: 150, top: 560, width: 80, height: 28 });
    target('history', null);
    target('chips', { left: 20, top: 500, width: 380, height: 36 });
    const before = document.createElement('input');
    document.body.append(before);
    before.focus();
    const ends = await startTour();
    expect([title(), dots()]).toEqual([EN.tourSlotTitle, 2]);
    expect(document.activeElement?.textContent).toBe(EN.tourNext);
    fireEvent.click(screen.getByRole('button', { name: EN.tourNext }));
    await frame();
    expect(title()).toBe(EN.tourChipsTitle);
    expect(document.activeElement?.textContent).toBe(EN.tourDone);
    fireEvent.click(screen.getByRole('button', { name: EN.tourDone }));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(ends).toEqual([1]);
    expect(document.activeElement).toBe(before);
  });

  it('advances on a click anywhere, keeps Tab among its buttons and ends on Escape', async () => {
    target('slot-switch', { left: 150, top: 560, width: 80, height: 28 });
    target('history', { left: 40, top: 4, width: 28, height: 28 });
    const ends = await startTour();
    fireEvent.click(screen.getByRole('dialog', { name: EN.tourAriaLabel }));
    await frame();
    expect(title()).toBe(EN.tourChatsTitle);
    expect(document.querySelector('.tour-hole')?.getAttribute('data-round')).toBe('true');
    const order = [EN.tourClickHint, EN.tourSkip, EN.tourDone];
    for (const name of [...order, order[0]]) {
      fireEvent.keyDown(window, { key: 'Tab' });
      expect(document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent).toBe(name);
    }
    fireEvent.keyDown(window, { key: 'Tab', shiftKey: true });
    expect(document.activeElement?.textContent).toBe(EN.tourDone);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(ends).toEqual([1]);
  });

  it('goes on when the target of the shown step disappears, and ends at once without targets', async () => {
    const slot = target('slot-switch', { left: 150, top: 560, width: 80, height: 28 });
    target('chips', { left: 20, top: 500, width: 380, height: 36 });
    await startTour();
    rects.delete(slot);
    await frame();
    expect(title()).toBe(EN.tourChipsTitle);
    cleanup();
    document.body.innerHTML = '';
    expect(await startTour()).toEqual([1]);
  });

  it('sizes and places the bubble at 125 % beside the spotlight', async () => {
    document.documentElement.style.fontSize = '20px';
    target('chips', { left: 20, top: 500, width: 380, height: 36 });
    await startTour();
    const bubble = document.querySelector<HTMLElement>('.tour-bubble')!;
    const spot = document.querySelector<HTMLElement>('.tour-spot')!;
    // Margin 4 × 1.25 = 5 on every side; the bubble 375 wide and 125 high above it.
    expect([spot.style.left, spot.style.top, spot.style.width, spot.style.height]).toEqual(['15px', '495px', '390px', '46px']);
    expect([bubble.dataset.placement, bubble.style.width, bubble.style.top]).toEqual(['top', '375px', `${495 - 12 - 125}px`]);
  });
});
