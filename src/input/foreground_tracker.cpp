/*
 * Starts the thread that hears foreground changes and records how to stop it. One channel brings
 * back the thread's single ready report; the other carries its end confirmation and is stored with
 * the thread id in the tracker slot. The outcome of the start is kept in the shared state, which
 * the thread co-owns.
 */
#include "input/foreground_tracker.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "util/clock.hpp"
#include "util/thread.hpp"
#include "win32/messages.hpp"
#include "win32/thread.hpp"
#include "win32/window_manager.hpp"

namespace ruva::input {

namespace {

constexpr auto kReadyWait = std::chrono::seconds(1);

util::Result<void> start_tracker(const std::shared_ptr<ForegroundState>& state) {
  auto [report_tx, report_rx] = util::channel<TrackerReport>();
  auto [exit_tx, exit_rx] = util::channel<std::monostate>();
  // Cleared before the thread exists; doing it later could wipe out the true that the thread sets.
  state->tracking_active = false;
  auto started = util::try_spawn_detached(
      "vexo-foreground-tracker", [report = std::move(report_tx), exited = std::move(exit_tx), state]() mutable {
        foreground_tracker_main(std::move(report), std::move(exited), state);
      });
  if (!started) return util::fail("Windows foreground tracking thread could not start: " + started.error());

  auto report = report_rx.recv_until(util::clock().now() + kReadyWait);
  auto* arrived = std::get_if<TrackerReport>(&report);
  // Returning drops the receiver, so a report sent too late fails and the thread unhooks and ends
  // by itself.
  if (!arrived) return util::fail("Windows foreground tracking did not become ready in time.");
  if (!*arrived) return util::fail(arrived->error());

  auto [control, fresh] = state->tracker_control.init();
  if (!fresh) return util::fail("Windows foreground tracking state was initialized twice.");
  // Id and receiver are stored under one lock, so a stop sees both or neither.
  if (auto guard = control->lock()) {
    (*guard)->thread_id = **arrived;
    (*guard)->stopped = std::move(exit_rx);
  }
  return {};
}

}  // namespace

util::Result<void> spawn_foreground_tracker() {
  auto state = shared_foreground_state();
  // Held during the whole start: a second caller waits here and then finds the stored result
  // instead of starting another thread.
  std::lock_guard one_start(state->tracker_start);
  if (const auto* done = state->tracker_start_result.get()) return *done;
  auto outcome = start_tracker(state);
  // Failures are stored as well, so a failed start is not tried again.
  state->tracker_start_result.init(outcome);
  return outcome;
}

util::Result<void> start_foreground_tracking() {
  // The hook reports only changes, so the window already in front has to be noted here.
  if (win32::HWND current = win32::window_manager().GetForegroundWindow(); current != 0)
    remember_external_foreground(current);
  return spawn_foreground_tracker();
}

void foreground_tracker_main(util::Sender<TrackerReport> report, util::Sender<std::monostate> exited,
                             std::shared_ptr<ForegroundState> state) {
  auto& messages = win32::messages();
  win32::MSG msg;
  // The queue must exist before anyone posts WM_QUIT to this thread.
  messages.PeekMessageW(&msg, 0, 0, 0, false);
  const win32::DWORD self = win32::thread().GetCurrentThreadId();

  auto& events = win32::win_events();
  // Out-of-context events are delivered through this thread's message loop, so hook, loop and
  // unhook must stay on one thread.
  const win32::HWINEVENTHOOK hook =
      events.SetWinEventHook(win32::kEVENT_SYSTEM_FOREGROUND, win32::kEVENT_SYSTEM_FOREGROUND, 0, on_foreground_event, 0,
                             0, win32::kWINEVENT_OUTOFCONTEXT | win32::kWINEVENT_SKIPOWNPROCESS);
  if (hook == 0) {
    // Read at once, before another system call can replace the code.
    const win32::DWORD code = win32::thread().GetLastError();
    report.send(util::fail(fmt::format("Windows foreground tracking could not start (error {}).", code)));
    return;
  }

  // Set before reporting, so that tracking is already active when the starter goes on.
  state->tracking_active = true;
  if (!report.send(self)) {
    // The starter gave up waiting: nobody will ever stop this thread.
    events.UnhookWinEvent(hook);
    state->tracking_active = false;
    exited.send({});
    return;
  }

  // GetMessageW gives 0 for WM_QUIT and -1 for an error; testing for above zero ends the loop on
  // both.
  while (messages.GetMessageW(&msg, 0, 0, 0) > 0) {
    messages.TranslateMessage(&msg);
    messages.DispatchMessageW(&msg);
  }
  events.UnhookWinEvent(hook);
  state->tracking_active = false;
  // Confirmed last, so whoever waits for it finds the hook removed and the flag cleared.
  exited.send({});
}

void on_foreground_event(win32::HWINEVENTHOOK, win32::DWORD event, win32::HWND hwnd, std::int32_t, std::int32_t,
                         win32::DWORD, win32::DWORD) {
  if (event == win32::kEVENT_SYSTEM_FOREGROUND && hwnd != 0) remember_external_foreground(hwnd);
}

}  // namespace ruva::input
