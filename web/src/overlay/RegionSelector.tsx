/** The region-selection surface of one monitor; selection is built on this element. */
export default function RegionSelector({ screenId }: { screenId: string }) {
  return <div data-view="overlay" data-screen={screenId} className="fixed inset-0 cursor-crosshair" />;
}
