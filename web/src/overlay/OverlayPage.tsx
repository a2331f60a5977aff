// The overlay page: one monitor's region selection. A selection that fails to render cancels,
// as a failed crop does, so the overlays close instead of covering every monitor.
import { ViewBoundary } from '../notices/ViewBoundary';
import RegionSelector, { report } from './RegionSelector';

export default function OverlayPage({ screenId }: { screenId: string }) {
  return (
    <ViewBoundary view="overlay" fallback={null} onFailed={() => report(null)}>
      <RegionSelector screenId={screenId} />
    </ViewBoundary>
  );
}
