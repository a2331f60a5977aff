import './styles/main.css';
import { lazy, StrictMode, Suspense, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { isControllerWindow, setHost } from './bridge';
import { detectHost } from './bridge/webviewHost';
import { installErrorForwarding } from './shell/errorForwarding';
import { mark } from './shell/perf';
import { routeFor } from './shell/routing';
import { preloadStartupData } from './shell/startupData';
import { OverlayPage, PillPage, windowPageOf } from './shell/pages';

mark('bundle-eval');
setHost(detectHost());
installErrorForwarding();

const HeadlessChip = lazy(() => import('./pill/HeadlessChip'));
const RegionSelector = lazy(() => import('./overlay/RegionSelector'));

const route = routeFor(window.location.search);
const root = createRoot(document.getElementById('root')!);
const render = (view: ReactNode) =>
  root.render(
    <StrictMode>
      <Suspense fallback={null}>{view}</Suspense>
    </StrictMode>,
  );

if (route.view === 'pill') {
  render(
    <PillPage>
      <HeadlessChip chip={route.chip} />
    </PillPage>,
  );
} else if (route.view === 'overlay') {
  render(
    <OverlayPage>
      <RegionSelector screenId={route.screenId} />
    </OverlayPage>,
  );
} else {
  // The start-up loads run while the application module arrives, and the
  // first render waits for the module instead of committing an empty placeholder first.
  preloadStartupData();
  // Each window loads only its own view: the hidden controller never holds the chat window's code.
  const view = isControllerWindow()
    ? import('./app/ControllerWindow').then(({ ControllerWindow }) => <ControllerWindow />)
    : import('./app/chat/ChatWindow').then(({ ChatWindow }) => <ChatWindow />);
  void windowPageOf(view).then(render);
}
