// A scrolling list that keeps only the rows in view, and a few around them, in the page: a long
// history scrolls and refreshes at the cost of one screenful of rows.
import { useLayoutEffect, useMemo, useRef, useState, type ReactElement, type FocusEvent, type MutableRefObject, type ReactNode } from 'react';

export interface VirtualListProps<T> {
  items: readonly T[];
  rowHeight(item: T): number;
  rowKey(item: T): string;
  renderRow(item: T): ReactNode;
  /** Rows kept beyond each edge of the visible part. */
  overscan?: number;
  /** Stands after the last row (a load-more sentinel or button). */
  footer?: ReactNode;
  scrollerRef?: MutableRefObject<HTMLDivElement | null>;
  className?: string;
  label?: string;
}

/** The index of the last row starting at or above `y`. */
function rowAt(starts: readonly number[], y: number): number {
  let low = 0;
  let high = starts.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (starts[mid]! <= y) low = mid;
    else high = mid - 1;
  }
  return low;
}

export function VirtualList<T>(props: VirtualListProps<T>): ReactElement {
  const own = useRef<HTMLDivElement | null>(null);
  const scroller = props.scrollerRef ?? own;
  const [view, setView] = useState({ top: 0, height: 0 });
  // The row holding the focus keeps its neighbours in the page, so Tab and Shift+Tab find the next
  // row even when keys come faster than the scroll that brings it into view.
  const [focusedRow, setFocusedRow] = useState(-1);
  const overscan = props.overscan ?? 4;

  const starts = useMemo(() => {
    const list = new Array<number>(props.items.length + 1);
    list[0] = 0;
    props.items.forEach((item, i) => (list[i + 1] = list[i]! + props.rowHeight(item)));
    return list;
  }, [props.items, props.rowHeight]);
  const total = starts[starts.length - 1]!;

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    // A scroller not laid out yet (or a page without layout) counts as one window high.
    const measure = () => {
      const top = element.scrollTop;
      const height = element.clientHeight || window.innerHeight;
      setView((seen) => (seen.top === top && seen.height === height ? seen : { top, height }));
    };
    measure();
    element.addEventListener('scroll', measure, { passive: true });
    const resize = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    resize?.observe(element);
    return () => {
      element.removeEventListener('scroll', measure);
      resize?.disconnect();
    };
  }, [scroller]);

  const count = props.items.length;
  const first = count === 0 ? 0 : Math.max(0, rowAt(starts, view.top) - overscan);
  const last = count === 0 ? -1 : Math.min(count - 1, rowAt(starts, view.top + view.height) + overscan);
  const near: [number, number] | null = focusedRow >= 0 && focusedRow < count ? [Math.max(0, focusedRow - overscan), Math.min(count - 1, focusedRow + overscan)] : null;
  const rows: ReactNode[] = [];
  const add = (i: number) => {
    const item = props.items[i]!;
    rows.push(
      <div key={props.rowKey(item)} className="virtual-row" data-row={i} style={{ top: starts[i], height: props.rowHeight(item) }}>
        {props.renderRow(item)}
      </div>,
    );
  };
  // Rows stay in list order in the page so that the tab order follows the list.
  if (near && near[0] < first) for (let i = near[0]; i <= Math.min(near[1], first - 1); i += 1) add(i);
  for (let i = first; i <= last; i += 1) add(i);
  if (near && near[1] > last) for (let i = Math.max(near[0], last + 1); i <= near[1]; i += 1) add(i);

  const onFocus = (event: FocusEvent<HTMLDivElement>) => {
    const row = (event.target as Element).closest?.('.virtual-row');
    const index = row ? Number(row.getAttribute('data-row')) : -1;
    setFocusedRow(Number.isInteger(index) ? index : -1);
  };

  return (
    <div ref={scroller} className={props.className} aria-label={props.label} role="group" onFocus={onFocus}>
      <div className="virtual-rows" style={{ height: total }}>
        {rows}
      </div>
      {props.footer}
    </div>
  );
}
