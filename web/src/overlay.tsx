import './styles/overlay.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { setHost } from './bridge';
import { detectHost } from './bridge/webviewHost';
import RegionSelector from './overlay/RegionSelector';
import { OverlayPage } from './shell/pages';
import { mark } from './shell/perf';

mark('overlay-bundle-eval');
setHost(detectHost());

const screenId = new URLSearchParams(window.location.search).get('overlay') ?? '';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <OverlayPage>
      <RegionSelector screenId={screenId} />
    </OverlayPage>
  </StrictMode>,
);
