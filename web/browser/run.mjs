// Browser tests: the harness and one file of tests per page. Prints one line per test and, with
// --results=FILE, writes {passed, failed} there; --grep=TEXT runs the tests whose name contains it.
import { runAll } from './harness.mjs';
import './pages/controller.mjs';
import './pages/chat.mjs';
import './pages/chat-window.mjs';
import './pages/history.mjs';
import './pages/chat-engine.mjs';
import './pages/pill-and-overlay.mjs';
import './pages/pill.mjs';
import './pages/page-services.mjs';
import './pages/region-overlay.mjs';
import './pages/onboarding.mjs';
import './pages/ingestion.mjs';
import './pages/settings.mjs';
import './pages/contrast.mjs';
import './pages/notices.mjs';
import './pages/window-drag.mjs';

process.exit((await runAll()) ? 0 : 1);
