#pragma once
// The window lifecycle worker "vexo-window-lifecycle": the one thread that builds, shows, hides,
// minimises and destroys windows. Senders hand it a core::WindowAction and return at once; it
// coalesces requests per label, performs them one at a time with a pause after each, and starts
// the capture flow for a window opened by a hotkey event.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "core/app_state.hpp"
#include "core/capture_options.hpp"
#include "core/window_actions.hpp"
#include "fw/core/app.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace ruva::app {

inline constexpr std::chrono::milliseconds kActionPause{16};
inline constexpr std::chrono::milliseconds kBuildRetryDelay{25};
inline constexpr const char* kWorkerThreadName = "vexo-window-lifecycle";

// Where a label stands with the worker.
enum class LabelState : std::uint8_t {
  Settled = 0,  // nothing pending; the last request was a successful show or open, or it failed
  OpenPending = 1,
  HidePending = 2,
  Hidden = 3,
  ShowPending = 4,
  MinimizePending = 5,
  Minimized = 6,
  DestroyPending = 7,
  Destroyed = 8,
};

// The worker's own state, never shared. Label states are never pruned: a label used again
// ("main", an overlay) goes on from its last state.
struct LifecycleQueue {
  std::deque<core::WindowAction> pending;
  std::map<core::Label, LabelState> label_states;
  bool exit_requested = false;
};

// The capture flow of a window opened by a hotkey event: (label, sequence, options, the label's
// text-action kind or core::kNoTextAction). Runs as a task on the app's runtime.
using CaptureFlow = std::function<void(fw::App&, const core::Label&, std::uint64_t, core::CaptureOptions,
                                       std::uint8_t)>;

// Queues `action`, merges it with what is queued for its label, or drops it.
void coalesce_window_action(LifecycleQueue& queue, core::WindowAction action);

// Performs one action; answers a follow-up action to queue (a Destroy), or the failure text.
util::Result<std::optional<core::WindowAction>> perform_window_action(fw::App& app, const core::WindowAction& action,
                                                                      const CaptureFlow& capture_flow);

// Performs everything pending in order, settling each label's state and pausing after each action.
void perform_pending(fw::App& app, LifecycleQueue& queue, const CaptureFlow& capture_flow);

// The thread body: returns once every sending end is gone, or the App is going.
void window_lifecycle_worker(fw::AppHandle app, util::Receiver<core::WindowAction> actions, CaptureFlow capture_flow);

// Starts the worker thread on `actions`; "Window lifecycle worker could not start: " + the system's text.
util::Result<std::thread> spawn_window_lifecycle_worker(fw::App& app, util::Receiver<core::WindowAction> actions,
                                                        CaptureFlow capture_flow);
// The setup hook's step: the channel, its sending end as managed state (a lost action is
// recorded), and the worker running for the rest of the App.
util::Result<void> start_window_lifecycle_worker(fw::App& app, CaptureFlow capture_flow);

// Whether the worker's Exit, which waits for the pages' later session writes, has asked the App
// to end; managed state from the worker's start.
struct ProgramEnd {
  std::atomic<bool> writes_waited{false};
};

// On an exit request made elsewhere (a termination signal, a page's restart, the test driver):
// while the worker runs and its Exit has not asked yet, the request is held back and the
// worker's Exit with its code asks again once the pages' writes are taken or waited for.
void route_exit_request(fw::App& app, const fw::RunEvent& requested);

// A chat window gained the focus: it becomes the resume target and no longer waits for it. A
// pill is never the resume target.
void mark_focused_chat_window(const fw::App& app, const core::Label& label);

}  // namespace ruva::app
