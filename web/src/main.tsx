import './styles/main.css';
import { lazy, StrictMode, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { setHost } from './bridge';
import { detectHost } from './bridge/webviewHost';
import { installErrorForwarding } from './shell/errorForwarding';
import { mark } from './shell/perf';
import { routeFor } from './shell/routing';
import { preloadStartupData } from './shell/startupData';

mark('bundle-eval');
setHost(detectHost());
installErrorForwarding();

const HeadlessChip = lazy(() => import('./pill/HeadlessChip'));
const RegionSelector = lazy(() => import('./overlay/RegionSelector'));
// The start-up loads begin before the application module has arrived.
const App = lazy(() => {
  preloadStartupData();
  return import('./app/App');
});

const route = routeFor(window.location.search);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Suspense fallback={null}>
      {route.view === 'pill' ? (
        <HeadlessChip chip={route.chip} />
      ) : route.view === 'overlay' ? (
        <RegionSelector screenId={route.screenId} />
      ) : (
        <App />
      )}
    </Suspense>
  </StrictMode>,
);
