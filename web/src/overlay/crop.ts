// Cuts a selection out of the shown capture at the capture's own resolution.
import { captureArea, type Selection } from './selection';

/** The Base64 PNG of the selected part, or null (cancel) without an image or a 2D drawing context. */
export function cropToPngBase64(image: HTMLImageElement | null, selection: Selection): string | null {
  if (!image) return null;
  // The image fills a window of its monitor's aspect, so one factor serves both axes.
  const displayedWidth = image.getBoundingClientRect().width;
  const factor = image.naturalWidth / displayedWidth;
  if (!Number.isFinite(factor) || factor <= 0) return null;
  const { sx, sy, width, height } = captureArea(selection, factor);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (!context) return null;
  context.drawImage(image, sx, sy, width, height, 0, 0, width, height);
  const url = canvas.toDataURL('image/png');
  return url.slice(url.indexOf(',') + 1);
}
