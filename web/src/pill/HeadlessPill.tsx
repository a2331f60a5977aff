import '../styles/pill.css';
import { useLayoutEffect } from 'react';
import type { ChipId } from '../bridge';

/** The headless pill's surface; its text action is built on this element. */
export default function HeadlessPill({ chip }: { chip: ChipId }) {
  // The pill stylesheet shapes the whole page once the root element is marked as the pill's.
  useLayoutEffect(() => {
    document.documentElement.dataset.window = 'pill';
  }, []);
  return <div data-view="pill" data-chip={chip} />;
}
