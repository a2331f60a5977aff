import { describe, expect, it } from 'vitest';
import { captureArea, isReportable, labelTop, selectionBetween, sizeLabel } from './selection';

describe('the selection between the drag start and the pointer', () => {
  it.each([
    ['down and right', { x: 10, y: 20 }, { x: 110, y: 70 }],
    ['up and left', { x: 110, y: 70 }, { x: 10, y: 20 }],
    ['up and right', { x: 10, y: 70 }, { x: 110, y: 20 }],
    ['down and left', { x: 110, y: 20 }, { x: 10, y: 70 }],
  ])('is the same rectangle dragged %s', (_direction, start, end) => {
    expect(selectionBetween(start, end)).toEqual({ x: 10, y: 20, w: 100, h: 50 });
  });

  it.each([
    [{ x: 5, y: 5, w: 0, h: 0 }, false],
    [{ x: 5, y: 5, w: 3, h: 200 }, false],
    [{ x: 5, y: 5, w: 200, h: 3.9 }, false],
    [{ x: 5, y: 5, w: 4, h: 4 }, true],
  ])('%o is reported: %s', (selection, reportable) => {
    expect(isReportable(selection)).toBe(reportable);
  });

  it('labels the rounded CSS size 20 px above the corner, never above the top edge', () => {
    expect(sizeLabel({ x: 0, y: 0, w: 99.5, h: 50.4 })).toBe('100 × 50');
    expect(labelTop({ x: 0, y: 50, w: 1, h: 1 })).toBe(30);
    expect(labelTop({ x: 0, y: 12, w: 1, h: 1 })).toBe(0);
  });
});

describe('the capture pixels under a selection', () => {
  it.each([
    ['150 % scale', { x: 40, y: 30, w: 100, h: 50 }, 1.5, { sx: 60, sy: 45, width: 150, height: 75 }],
    ['fractional positions round each value', { x: 33.3, y: 0.2, w: 4, h: 4.5 }, 1.5, { sx: 50, sy: 0, width: 6, height: 7 }],
    ['125 % scale', { x: 1, y: 3, w: 5, h: 7 }, 1.25, { sx: 1, sy: 4, width: 6, height: 9 }],
    ['100 % scale', { x: 7, y: 8, w: 9, h: 10 }, 1, { sx: 7, sy: 8, width: 9, height: 10 }],
  ])('%s', (_case, selection, factor, area) => {
    expect(captureArea(selection, factor)).toEqual(area);
  });
});
