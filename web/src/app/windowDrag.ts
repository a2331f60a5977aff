// A frameless window moves with a press on its page that is meant for nothing on the page. A
// scrollbar belongs to the element it scrolls, so a press on one lands on that element like a press
// on its background: only the press's position tells them apart.
import { startWindowDrag } from '../bridge/windows';

const px = (value: string) => parseFloat(value) || 0;

/** Whether the press lies on a scrollbar (or the corner between two) of the element it landed on:
 *  inside the element's borders but outside its client area. */
export function onScrollbar(e: MouseEvent): boolean {
  const el = e.target;
  if (!(el instanceof HTMLElement)) return false;
  const width = el.offsetWidth;
  const height = el.offsetHeight;
  const rect = el.getBoundingClientRect();
  if (width <= 0 || height <= 0 || rect.width <= 0 || rect.height <= 0) return false;
  // In the element's own lengths, which a transform (a scaled dialog) does not change.
  const x = ((e.clientX - rect.left) * width) / rect.width;
  const y = ((e.clientY - rect.top) * height) / rect.height;
  const style = getComputedStyle(el);
  const inBorders =
    x >= px(style.borderLeftWidth) &&
    x < width - px(style.borderRightWidth) &&
    y >= px(style.borderTopWidth) &&
    y < height - px(style.borderBottomWidth);
  // A vertical scrollbar on the left (right-to-left text) widens clientLeft.
  const inClient =
    x >= el.clientLeft && x < el.clientLeft + el.clientWidth && y >= el.clientTop && y < el.clientTop + el.clientHeight;
  return inBorders && !inClient;
}

/** Starts moving the window from a primary-button press, unless it is meant for a control (`interactive`)
 *  or a scrollbar. */
export function dragWindowFrom(e: MouseEvent, interactive: string): void {
  if (e.button !== 0) return;
  const target = e.target as Element | null;
  if (!target?.closest || target.closest(interactive) || onScrollbar(e)) return;
  void startWindowDrag().catch(() => null);
}
