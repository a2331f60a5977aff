import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setHost } from '../bridge';
import { FakeBackend, type CallContext } from '../fake/fakeBackend';
import RegionSelector from './RegionSelector';

let backend: FakeBackend;
let created: string[];
let revoked: string[];

const settle = () => act(async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
});
const shownImage = () => document.querySelector<HTMLImageElement>('[data-overlay-image]');
const reports = () => backend.callsOf('report_region').map((c) => c.args.pngBase64);
const escape = () => fireEvent.keyDown(window, { key: 'Escape' });

/** An answer that waits until the test lets it through. */
function held<T>(value: T) {
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  return { answer: () => gate.then(() => value), release };
}

beforeEach(() => {
  backend = new FakeBackend();
  setHost(backend.host('overlay-m1'));
  created = [];
  revoked = [];
  let next = 0;
  URL.createObjectURL = vi.fn((blob: Blob) => {
    expect(blob.type).toBe('image/png');
    const url = `blob:overlay/${(next += 1)}`;
    created.push(url);
    return url;
  });
  URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
});

afterEach(() => {
  cleanup();
  setHost(null);
});

describe('loading the capture', () => {
  it.each([
    ['PNG bytes as an object URL', new Uint8Array([137, 80, 78, 71]), 'blob:overlay/1'],
    ['a Base64 text as a PNG data URL', 'iVBORw0K', 'data:image/png;base64,iVBORw0K'],
    ['nothing for an empty answer', new Uint8Array(), null],
    ['nothing for an empty text', '', null],
  ])('shows %s', async (_case, answer, src) => {
    backend.answer('get_overlay_image', answer);
    render(<RegionSelector screenId="m1" />);
    await settle();
    expect(backend.callsOf('get_overlay_image').map((c) => c.args)).toEqual([{ id: 'm1' }]);
    expect(shownImage()?.getAttribute('src') ?? null).toBe(src);
  });

  it('shows nothing until the image has loaded', async () => {
    backend.answer('get_overlay_image', new Uint8Array([1]));
    render(<RegionSelector screenId="m1" />);
    await settle();
    const layers = shownImage()!.parentElement!;
    expect(layers.style.visibility).toBe('hidden');
    fireEvent.load(shownImage()!);
    expect(layers.style.visibility).toBe('visible');
  });

  it('releases the object URL when the screen changes or the page goes, and drops a late answer', async () => {
    backend.answer('get_overlay_image', ({ args }: CallContext) => new Uint8Array([args.id === 'm1' ? 1 : 2]));
    const { rerender, unmount } = render(<RegionSelector screenId="m1" />);
    await settle();
    rerender(<RegionSelector screenId="m2" />);
    await settle();
    expect(revoked).toEqual(['blob:overlay/1']);
    expect(shownImage()!.getAttribute('src')).toBe('blob:overlay/2');

    const late = held(new Uint8Array([3]));
    backend.answer('get_overlay_image', late.answer);
    rerender(<RegionSelector screenId="m3" />);
    await settle();
    expect(revoked).toEqual(['blob:overlay/1', 'blob:overlay/2']);
    unmount();
    late.release();
    await settle();
    expect(created).toEqual(['blob:overlay/1', 'blob:overlay/2']);
  });

  it('stays empty after a failed load, and Escape still cancels', async () => {
    backend.fail('get_overlay_image', 'No AppState is registered.');
    render(<RegionSelector screenId="m1" />);
    await settle();
    expect(shownImage()).toBeNull();
    escape();
    await settle();
    expect(reports()).toEqual([null]);
  });
});

describe('reporting', () => {
  async function loadedSelector() {
    backend.answer('get_overlay_image', new Uint8Array([1]));
    const view = render(<RegionSelector screenId="m1" />);
    await settle();
    fireEvent.load(shownImage()!);
    return view.container.querySelector('[data-view="overlay"]')!;
  }

  function drag(surface: Element, from: [number, number], to: [number, number]) {
    fireEvent.mouseDown(surface, { clientX: from[0], clientY: from[1] });
    fireEvent.mouseMove(surface, { clientX: to[0], clientY: to[1] });
    fireEvent.mouseUp(surface, { clientX: to[0], clientY: to[1] });
  }

  it('cancels a selection it cannot crop for want of a 2D drawing context', async () => {
    const getContext = vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    const surface = await loadedSelector();
    vi.spyOn(shownImage()!, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, 640, 400));
    Object.defineProperty(shownImage()!, 'naturalWidth', { value: 960 });
    drag(surface, [10, 10], [60, 40]);
    await settle();
    expect(getContext).toHaveBeenCalledWith('2d');
    expect(reports()).toEqual([null]);
  });

  it('closes the overlays itself when the report fails, and ignores a failure of that too', async () => {
    backend.fail('report_region', 'window not found: chat-1');
    backend.fail('close_overlays', 'closing failed');
    const rejections: unknown[] = [];
    const onRejection = (reason: unknown) => rejections.push(reason);
    process.on('unhandledRejection', onRejection);
    try {
      await loadedSelector();
      escape();
      await settle();
      expect(reports()).toEqual([null]);
      expect(backend.callsOf('close_overlays')).toHaveLength(1);
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(rejections).toEqual([]);
    } finally {
      process.off('unhandledRejection', onRejection);
    }
  });

  it('does not close the overlays after a report that went through', async () => {
    await loadedSelector();
    escape();
    await settle();
    expect(reports()).toEqual([null]);
    expect(backend.callsOf('close_overlays')).toHaveLength(0);
  });
});
