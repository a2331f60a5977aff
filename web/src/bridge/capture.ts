// Capture: the context under the shortcut, screens and region overlays, system
// screenshots, picked files read by ticket, and image decoding on the native side.
import { mark } from '../shell/perf';
import { call, getHost } from './hostHolder';

export interface ScreenInfo {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  scaleFactor: number;
}

export const detectContext = (options?: { useSelectedText?: boolean; useExplorerFiles?: boolean }) =>
  call<Record<string, unknown>>('detect_context', { ...(options ?? {}) });
export const takeCaptureOutcome = (sequence: number) =>
  call<Record<string, unknown> | null>('take_capture_outcome', { sequence });
export const captureScreens = () => call<ScreenInfo[]>('capture_screens');
export const prepareOverlays = () => call<ScreenInfo[]>('prepare_overlays');
export const showPreparedOverlays = () => call<ScreenInfo[]>('show_prepared_overlays');
export const openOverlays = () => call<ScreenInfo[]>('open_overlays');
export const cancelPreparedOverlays = () => call<null>('cancel_prepared_overlays');
export const closeOverlays = () => call<null>('close_overlays');
export const reportRegion = (pngBase64: string | null) => call<null>('report_region', { pngBase64 });

function asBytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error('Ungültige Dateiantwort.');
}

/** The prepared capture of one monitor: PNG bytes, or a Base64 PNG text where the answer carries one. */
export async function getOverlayImage(id: string): Promise<Uint8Array | string> {
  const answer = await call('get_overlay_image', { id });
  return typeof answer === 'string' ? answer : asBytes(answer);
}

export function startSystemScreenshot(): Promise<null> {
  mark('screenshot-command-start');
  return call('start_system_screenshot');
}

export const peekSystemScreenshot = () => call<number | null>('peek_system_screenshot');
export const takeSystemScreenshot = async (requestId: number) =>
  asBytes(await call('take_system_screenshot', { requestId }));
export const pickFiles = () => call<{ paths: string[]; ticket: string } | null>('pick_files');

export interface FileAnswer {
  mime: string;
  size: number;
  name: string;
  bytes: Uint8Array;
  [key: string]: unknown;
}

/** Splits a file answer: a 32-bit little-endian header length, a JSON header, then the file's bytes. */
export function parseFileBytes(answer: Uint8Array | ArrayBuffer | number[]): FileAnswer {
  const bytes = asBytes(answer);
  if (bytes.length < 4) throw new Error('Ungültige Dateiantwort.');
  const headerLength = new DataView(bytes.buffer, bytes.byteOffset, 4).getUint32(0, true);
  if (headerLength < 2 || 4 + headerLength > bytes.length) throw new Error('Ungültiger Dateiheader.');
  const header = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + headerLength))) as FileAnswer;
  header.bytes = bytes.subarray(4 + headerLength);
  return header;
}

export const readTicketed = async (ticket: string, path: string) =>
  parseFileBytes(asBytes(await call('read_ticketed', { ticket, path })));

export type DecodedImage =
  | { status: 'ok'; name: string; mime: string; base64: string; size: number; contentSha256: string }
  | { status: 'too_large'; name: string; size: number }
  | { status: 'unreadable'; name: string };

export const decodeImageTicketed = (ticket: string, path: string, maxEdge: number, maxBytes: number) =>
  call<DecodedImage>('decode_image_ticketed', { ticket, path, maxEdge, maxBytes });

export interface NormalizedImage {
  name: string;
  mime: 'image/png' | 'image/jpeg';
  base64: string;
  size: number;
}

export function decodeImageBytes(bytes: Uint8Array, maxEdge: number): Promise<NormalizedImage> {
  const edge = Math.max(256, Math.trunc(maxEdge));
  return getHost().invokeRaw('decode_image_bytes', bytes.slice(), {
    'x-max-edge': String(edge),
  }) as Promise<NormalizedImage>;
}
