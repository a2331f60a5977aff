import type { ChipId } from '../bridge';

/** The headless pill's surface; its text action is built on this element. */
export default function HeadlessPill({ chip }: { chip: ChipId }) {
  return <div data-view="pill" data-chip={chip} />;
}
