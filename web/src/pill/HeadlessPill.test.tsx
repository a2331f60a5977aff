import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle, usePageHost } from '../../test-support/pageHost';
import { HeadlessPill } from './HeadlessPill';

const host = usePageHost('headless-improve');

// The surface's width as layout gives it, and the observers the pill made.
let width = 100;
let observers: ResizeObserverCallback[] = [];

beforeEach(() => {
  width = 100;
  observers = [];
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(() => ({ width }) as DOMRect);
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(callback: ResizeObserverCallback) {
        observers.push(callback);
      }
      observe() {}
      disconnect() {}
    },
  );
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const fits = () => host.backend.callsOf('headless_pill_fit').map((c) => (c.args as { width: number }).width);
const observed = async () => {
  act(() => observers.at(-1)!([], {} as ResizeObserver));
  await settle();
};

describe('fitting the pill window to its surface', () => {
  it('fits once more when the surface changed before the observer first reported (the typeface arrived)', async () => {
    render(<HeadlessPill chip="improve" view={{ phase: 'working', text: 'Improve' }} onCancel={() => {}} />);
    await settle();
    expect(fits()).toEqual([116]);
    width = 90;
    await observed();
    expect(fits()).toEqual([116, 106]);
  });

  it('does not fit again for a report of the width it already fitted, but does for a later change', async () => {
    render(<HeadlessPill chip="improve" view={{ phase: 'working', text: 'Improve' }} onCancel={() => {}} />);
    await settle();
    await observed();
    expect(fits()).toEqual([116]);
    width = 120;
    await observed();
    expect(fits()).toEqual([116, 136]);
  });
});
