#pragma once
// Ctrl+C and the system's request to end (SIGINT/SIGTERM, or the console's control events) for
// the headless backend, which has no window to close.
#include <functional>

namespace ruva::fw::headless {

// From now on, such a request runs `on_request` once on a thread of its own instead of ending
// the process there and then. Only the first call of the process installs it.
void watch_termination_requests(std::function<void()> on_request);

}  // namespace ruva::fw::headless
