// The coach-mark tour over the chat window: one step per marked element that exists, a
// spotlight on it and a bubble beside it. Any click advances; Escape or Skip ends it early.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactElement } from 'react';
import { useTranslate } from '../../i18n/useTranslate';
import type { TourProps } from '../panels/types';
import { arrowOffset, bubbleSize, placeBubble, scaleFactor, spotlightBox, type Box, type Placement } from './tourGeometry';
import './tour.css';

export interface TourStep {
  id: 'slot-switch' | 'chats' | 'chips';
  target: string;
  placement: Placement;
  margin: number;
  title: 'tourSlotTitle' | 'tourChatsTitle' | 'tourChipsTitle';
  text: 'tourSlotText' | 'tourChatsText' | 'tourChipsText';
}

export const TOUR_STEPS: readonly TourStep[] = [
  { id: 'slot-switch', target: '[data-tour="slot-switch"]', placement: 'top', margin: 6, title: 'tourSlotTitle', text: 'tourSlotText' },
  { id: 'chats', target: '[data-tour="history"]', placement: 'bottom', margin: 0, title: 'tourChatsTitle', text: 'tourChatsText' },
  { id: 'chips', target: '[data-tour="chips"]', placement: 'top', margin: 4, title: 'tourChipsTitle', text: 'tourChipsText' },
];

/** A target counts while it is in the document and laid out. */
function findTarget(selector: string): Element | null {
  const element = document.querySelector(selector);
  return element && element.getClientRects().length > 0 ? element : null;
}

const sameBox = (a: Box | null, b: Box | null) =>
  a === b || (a !== null && b !== null && a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height);

export function Tour(props: TourProps): ReactElement | null {
  const t = useTranslate();
  const [steps] = useState(() => TOUR_STEPS.filter((step) => findTarget(step.target) !== null));
  const [index, setIndex] = useState(0);
  const [target, setTarget] = useState<Box | null>(null);
  const [viewport, setViewport] = useState({ width: window.innerWidth, height: window.innerHeight });
  const [rootFont, setRootFont] = useState(16);
  const [measured, setMeasured] = useState<number | null>(null);
  const remembered = useRef(document.activeElement);
  const finished = useRef(false);
  const root = useRef<HTMLDivElement>(null);
  const bubble = useRef<HTMLDivElement>(null);
  const next = useRef<HTMLButtonElement>(null);
  const onEnd = useRef(props.onEnd);
  onEnd.current = props.onEnd;

  const finish = useCallback(() => {
    if (finished.current) return;
    finished.current = true;
    const back = remembered.current;
    if (back instanceof HTMLElement && back.isConnected) back.focus();
    onEnd.current();
  }, []);

  const shownIndex = useRef(0);
  const advance = useCallback(() => {
    if (finished.current) return;
    if (shownIndex.current + 1 >= steps.length) return finish();
    shownIndex.current += 1;
    setMeasured(null);
    setIndex(shownIndex.current);
  }, [steps.length, finish]);

  useEffect(() => {
    if (steps.length === 0) finish();
  }, [steps, finish]);

  // Measured every frame: the window, the scale, the target (gone: the next step) and the bubble.
  const step = steps[index];
  useEffect(() => {
    if (!step) return;
    let frame = 0;
    const measure = () => {
      const element = findTarget(step.target);
      if (!element) {
        advance();
        return;
      }
      const rect = element.getBoundingClientRect();
      const box = { left: rect.left, top: rect.top, width: rect.width, height: rect.height };
      setTarget((old) => (sameBox(old, box) ? old : box));
      setViewport((old) => (old.width === window.innerWidth && old.height === window.innerHeight ? old : { width: window.innerWidth, height: window.innerHeight }));
      setRootFont(parseFloat(getComputedStyle(document.documentElement).fontSize));
      const height = bubble.current?.offsetHeight;
      if (height) setMeasured(height);
      frame = requestAnimationFrame(measure);
    };
    measure();
    return () => cancelAnimationFrame(frame);
  }, [step, advance]);

  useLayoutEffect(() => {
    if (target) next.current?.focus();
  }, [index, target !== null]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        finish();
        return;
      }
      if (e.key !== 'Tab') return;
      const buttons = [...(root.current?.querySelectorAll<HTMLButtonElement>('button') ?? [])];
      if (buttons.length === 0) return;
      e.preventDefault();
      const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
      const to = e.shiftKey ? (at <= 0 ? buttons.length - 1 : at - 1) : (at + 1) % buttons.length;
      buttons[to]!.focus();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [finish]);

  if (!step || !target) return null;
  const s = scaleFactor(rootFont);
  const spot = spotlightBox(target, step.margin, s);
  const size = bubbleSize(s, viewport, measured);
  const place = placeBubble(step.placement, spot, size.width, size.height, viewport);
  const arrow = arrowOffset(place, spot, size.width, size.height);
  const last = index === steps.length - 1;
  const round = step.id === 'chats';

  return (
    <div ref={root} className="tour" role="dialog" aria-modal="true" aria-label={t('tourAriaLabel')} data-step={step.id} onClick={advance}>
      <div
        className="tour-hole"
        data-round={round ? 'true' : undefined}
        style={{ left: spot.left, top: spot.top, width: spot.width, height: spot.height }}
      />
      <button
        type="button"
        className="tour-spot"
        data-round={round ? 'true' : undefined}
        aria-label={t('tourClickHint')}
        style={{ left: spot.left, top: spot.top, width: spot.width, height: spot.height }}
        onClick={(e) => {
          e.stopPropagation();
          advance();
        }}
      />
      <div
        ref={bubble}
        key={step.id}
        className="tour-bubble"
        data-placement={place.placement}
        style={{ left: place.left, top: place.top, width: size.width, ['--tour-arrow' as string]: `${arrow}px` }}
        onClick={(e) => e.stopPropagation()}
      >
        <span className="tour-arrow" aria-hidden="true" />
        <h2 className="tour-title">{t(step.title)}</h2>
        <p className="tour-text">{t(step.text)}</p>
        <div className="tour-footer">
          <span className="tour-dots" aria-hidden="true">
            {steps.map((other, i) => (
              <span key={other.id} className="tour-dot" data-current={i === index ? 'true' : undefined} />
            ))}
          </span>
          <button type="button" className="tour-skip" onClick={finish}>
            {t('tourSkip')}
          </button>
          <button ref={next} type="button" className="tour-next" onClick={last ? finish : advance}>
            {last ? t('tourDone') : t('tourNext')}
          </button>
        </div>
      </div>
    </div>
  );
}
