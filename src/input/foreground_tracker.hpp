#pragma once
// The foreground tracker: a thread that listens to the system's foreground-change events and
// remembers each external window that takes the foreground (foreground.hpp), so that the last
// one is known while the program's own windows are in front.
#include <cstdint>
#include <memory>
#include <variant>

#include "input/foreground.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"
#include "win32/win_events.hpp"

namespace ruva::input {

// Starts "vexo-foreground-tracker" at most once per process and waits at most 1 s for it to be
// ready; every later call answers the outcome of that one start.
util::Result<void> spawn_foreground_tracker();

// Start-up: remembers the current foreground window (handed out only once the tracker runs),
// then starts the tracker; its start failure text.
util::Result<void> start_foreground_tracking();

// What the tracker thread reports once: its thread id, or why it could not start.
using TrackerReport = util::Result<win32::DWORD>;

// The tracker thread's body: hooks the foreground event, reports, runs its message loop until
// WM_QUIT, unhooks and confirms its end. With nobody waiting for the report it ends at once.
void foreground_tracker_main(util::Sender<TrackerReport> report, util::Sender<std::monostate> exited,
                             std::shared_ptr<ForegroundState> state);

// The event hook's callback; runs on the tracker thread.
void on_foreground_event(win32::HWINEVENTHOOK hook, win32::DWORD event, win32::HWND hwnd, std::int32_t id_object,
                         std::int32_t id_child, win32::DWORD event_thread, win32::DWORD event_time);

}  // namespace ruva::input
