/*
 * Ends the tracker thread by posting WM_QUIT to it and waiting up to one second for its
 * confirmation. A tracker that never started, or was already stopped, counts as success.
 */
#include "input/foreground_tracker_slot.hpp"

#include <fmt/format.h>

#include <chrono>

#include "input/foreground.hpp"
#include "win32/messages.hpp"
#include "win32/thread.hpp"

namespace ruva::input {

ForegroundTrackerSlot& foreground_tracker_slot() { return foreground_state().tracker_control; }

util::Result<void> stop_foreground_tracker(ForegroundTrackerSlot& slot) {
  auto* state = slot.get();
  if (!state) return {};
  std::optional<win32::DWORD> thread_id;
  std::optional<util::Receiver<std::monostate>> stopped;
  {
    auto guard = state->lock();
    if (!guard) return util::fail("Windows foreground tracking state is unavailable.");
    // Both are taken out under the lock, so a second stop finds no id and posts nothing. The wait
    // below then runs without the lock.
    thread_id = std::exchange((*guard)->thread_id, std::nullopt);
    stopped = std::exchange((*guard)->stopped, std::nullopt);
  }
  if (!thread_id) return {};

  bool posted = win32::messages().PostThreadMessageW(*thread_id, win32::kWM_QUIT, 0, 0) != win32::kFALSE;
  // Saved before the wait, during which other calls could overwrite it.
  win32::DWORD post_error = posted ? 0 : win32::thread().GetLastError();
  // Waits even after a failed post, since the thread may have ended by itself.
  bool confirmed = stopped && std::holds_alternative<std::monostate>(stopped->recv_timeout(std::chrono::seconds(1)));
  if (posted) {
    if (!confirmed) return util::fail("Windows foreground tracking did not confirm shutdown in time.");
    return {};
  }
  if (confirmed)
    return util::fail(
        fmt::format("Windows foreground tracking stopped, but its shutdown message failed (error {}).", post_error));
  return util::fail(fmt::format("Windows foreground tracking could not shut down (message error {}).", post_error));
}

}  // namespace ruva::input
