#include <windows.h>

#include <atomic>
#include <utility>

#include "fw/headless/termination_signals.hpp"

namespace ruva::fw::headless {

namespace {
std::function<void()>* request_handler = nullptr;
std::atomic<bool> requested = false;

// Windows calls this on a thread of its own for each console event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (!requested.exchange(true)) (*request_handler)();
      return TRUE;
    default: return FALSE;
  }
}
}  // namespace

void watch_termination_requests(std::function<void()> on_request) {
  if (request_handler) return;
  request_handler = new std::function<void()>(std::move(on_request));  // lives as long as the process
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace ruva::fw::headless
