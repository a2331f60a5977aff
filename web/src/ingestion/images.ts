// Images are scaled in the page before they become items: the long edge down to the image
// edge, but the short edge kept at 768 pixels or more; PNG when any pixel is transparent.

export const MIN_SHORT_EDGE = 768;
export const JPEG_QUALITY = 0.88;

export function scaleFactor(width: number, height: number, edge: number): number {
  const long = Math.max(width, height);
  const short = Math.min(width, height);
  return Math.min(1, Math.max(edge / long, MIN_SHORT_EDGE / short));
}

function hasTransparency(context: CanvasRenderingContext2D, width: number, height: number): boolean | null {
  let data: Uint8ClampedArray;
  try {
    data = context.getImageData(0, 0, width, height).data;
  } catch {
    return null;
  }
  for (let i = 3; i < data.length; i += 4) if (data[i] !== 255) return true;
  return false;
}

/** Draws a source of the given size scaled by `factor` and encodes it as a data URL. */
export function encodeScaled(source: CanvasImageSource, width: number, height: number, factor: number): string | null {
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(width * factor));
  canvas.height = Math.max(1, Math.round(height * factor));
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) return null;
  context.drawImage(source, 0, 0, canvas.width, canvas.height);
  const transparent = hasTransparency(context, canvas.width, canvas.height);
  return transparent === false ? canvas.toDataURL('image/jpeg', JPEG_QUALITY) : canvas.toDataURL('image/png');
}

/** The image scaled for the model, or null when the page cannot decode it. */
export async function scaleImageInPage(bytes: Uint8Array, mime: string, edge: number): Promise<string | null> {
  if (typeof createImageBitmap !== 'function' || typeof document === 'undefined') return null;
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type: mime }));
  } catch {
    return null;
  }
  try {
    if (bitmap.width < 1 || bitmap.height < 1) return null;
    return encodeScaled(bitmap, bitmap.width, bitmap.height, scaleFactor(bitmap.width, bitmap.height, edge));
  } catch {
    return null;
  } finally {
    bitmap.close();
  }
}

/** An SVG drawn at its natural size (300 x 150 when it has none), scaled to the edge. */
export async function renderSvgInPage(bytes: Uint8Array, edge: number): Promise<string | null> {
  if (typeof document === 'undefined' || typeof URL.createObjectURL !== 'function') return null;
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'image/svg+xml' }));
  try {
    const image = new Image();
    const loaded = new Promise<boolean>((resolve) => {
      image.onload = () => resolve(true);
      image.onerror = () => resolve(false);
    });
    image.src = url;
    if (!(await loaded)) return null;
    const width = image.naturalWidth || 300;
    const height = image.naturalHeight || 150;
    return encodeScaled(image, width, height, Math.min(1, edge / Math.max(width, height)));
  } catch {
    return null;
  } finally {
    URL.revokeObjectURL(url);
  }
}
