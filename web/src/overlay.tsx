import './styles/overlay.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { setHost } from './bridge';
import { detectHost } from './bridge/webviewHost';
import OverlayPage from './overlay/OverlayPage';
import { mark } from './shell/perf';

mark('overlay-bundle-eval');
setHost(detectHost());

const screenId = new URLSearchParams(window.location.search).get('overlay') ?? '';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <OverlayPage screenId={screenId} />
  </StrictMode>,
);
