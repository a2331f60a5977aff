import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { getOverlayImage } from '../bridge';
import { cropToPngBase64 } from './crop';
import { report } from './report';
import { isReportable, labelTop, selectionBetween, sizeLabel, veilClipPath, type Point, type Selection } from './selection';

const ignore = () => {};

/** The monitor's frozen capture, as a displayable URL: an object URL of the bytes, or a data URL. */
function useOverlayImage(screenId: string): string | null {
  const [image, setImage] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    let objectUrl: string | null = null;
    setImage(null);
    getOverlayImage(screenId).then((answer) => {
      if (!current) return;
      if (typeof answer === 'string') {
        if (answer.length > 0) setImage(`data:image/png;base64,${answer}`);
      } else if (answer.byteLength > 0) {
        objectUrl = URL.createObjectURL(new Blob([answer as Uint8Array<ArrayBuffer>], { type: 'image/png' }));
        setImage(objectUrl);
      }
    }, ignore);
    return () => {
      current = false;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [screenId]);
  return image;
}

/** One monitor's region selection: its frozen image under a veil, a dragged rectangle, Escape to cancel. */
export default function RegionSelector({ screenId }: { screenId: string }) {
  const image = useOverlayImage(screenId);
  // Keyed by the URL, so a load event of an earlier image cannot show a later one.
  const [loadedImage, setLoadedImage] = useState<string | null>(null);
  const loaded = image !== null && loadedImage === image;
  const [selection, setSelection] = useState<Selection | null>(null);
  const imageRef = useRef<HTMLImageElement | null>(null);
  const dragStart = useRef<Point | null>(null);
  const selectionRef = useRef<Selection | null>(null);

  const select = useCallback((next: Selection | null) => {
    selectionRef.current = next;
    setSelection(next);
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      dragStart.current = null;
      report(null);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const onMouseDown = (event: MouseEvent) => {
    const point = { x: event.clientX, y: event.clientY };
    dragStart.current = point;
    select(selectionBetween(point, point));
  };

  const onMouseMove = (event: MouseEvent) => {
    if (!dragStart.current) return;
    select(selectionBetween(dragStart.current, { x: event.clientX, y: event.clientY }));
  };

  const onMouseUp = () => {
    if (!dragStart.current) return;
    dragStart.current = null;
    const chosen = selectionRef.current;
    if (!isReportable(chosen)) {
      select(null);
      return;
    }
    report(cropToPngBase64(loaded ? imageRef.current : null, chosen));
  };

  return (
    <div
      data-view="overlay"
      data-screen={screenId}
      className="fixed inset-0 cursor-crosshair select-none overflow-hidden"
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={onMouseUp}
    >
      {image && (
        <div className="absolute inset-0" style={{ visibility: loaded ? 'visible' : 'hidden' }}>
          <img
            ref={imageRef}
            src={image}
            alt=""
            draggable={false}
            data-overlay-image
            className="pointer-events-none absolute inset-0 h-full w-full select-none"
            onLoad={() => setLoadedImage(image)}
          />
          <div
            data-overlay-veil
            className="pointer-events-none absolute inset-0 bg-black/[.45]"
            style={selection ? { clipPath: veilClipPath(selection) } : undefined}
          />
          {selection && selection.w > 0 && (
            <>
              <div
                data-overlay-frame
                className="pointer-events-none absolute border border-white/80"
                style={{ left: selection.x, top: selection.y, width: selection.w, height: selection.h }}
              />
              <div
                data-overlay-size
                className="pointer-events-none absolute whitespace-nowrap rounded bg-black/70 px-1.5 py-0.5 text-[11px] leading-4 text-white"
                style={{ left: selection.x, top: labelTop(selection) }}
              >
                {sizeLabel(selection)}
              </div>
            </>
          )}
        </div>
      )}
    </div>
  );
}
