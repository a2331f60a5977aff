// Window placement maths: pure functions over rectangles in physical pixels, so the rules
// can be tested without a host. The bridge reads the geometry and applies the answers.
import type { Point, Rect, Size } from '../bridge/host';

/** Visible when some monitor holds the window's top-left corner, allowing 80 px to the left and 40 px above. */
export function geometryIsVisibleOn(window: Rect | (Point & Partial<Rect>), monitors: Rect[]): boolean {
  return monitors.some(
    (m) =>
      window.x + 80 >= m.x &&
      window.y + 40 >= m.y &&
      window.x < m.x + m.width &&
      window.y < m.y + m.height,
  );
}

/** The window's top-left corner that centres it on the monitor, kept inside the monitor. */
export function centredOn(monitor: Rect, size: Size): Point {
  const place = (origin: number, extent: number, own: number) =>
    Math.min(Math.max(origin + Math.round((extent - own) / 2), origin), origin + Math.max(0, extent - own));
  return {
    x: place(monitor.x, monitor.width, size.width),
    y: place(monitor.y, monitor.height, size.height),
  };
}
