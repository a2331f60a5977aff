import { closeOverlays, reportRegion } from '../bridge';

const ignore = () => {};

/**
 * Hands the chosen region (or null) to the back-end. Should that fail, the overlays would keep
 * covering every monitor with nothing left to close them, so they are closed from here.
 */
export function report(pngBase64: string | null): void {
  reportRegion(pngBase64).catch(() => closeOverlays().catch(ignore));
}
