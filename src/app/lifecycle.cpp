#include "app/lifecycle.hpp"

#include <array>
#include <memory>
#include <utility>

#include "app/window_builders.hpp"
#include "app/window_state.hpp"
#include "capture/capture_settings.hpp"
#include "core/text_actions.hpp"
#include "sessions/later_writes.hpp"
#include "system/diagnostics/diagnostics.hpp"
#include "util/clock.hpp"
#include "util/thread.hpp"

namespace ruva::app {

namespace {

namespace action = core::window_action;
namespace diagnostics = system::diagnostics;
using Performed = util::Result<std::optional<core::WindowAction>>;

// What a new request does to the queue, by the state of its label.
enum class Verdict : std::uint8_t { Drop, Append, PurgeThenAppend };
struct CoalesceRow {
  std::array<Verdict, 9> by_state;  // indexed by LabelState
  Verdict absent;                   // the label has no state yet
  LabelState after;                 // the label's state once the request is queued
};
constexpr auto D = Verdict::Drop;
constexpr auto A = Verdict::Append;
constexpr auto P = Verdict::PurgeThenAppend;
// Columns: settled, open pending, hide pending, hidden, show pending, minimize pending,
// minimized, destroy pending, destroyed. At most one hide, show or minimize per label survives;
// an open or a destroy replaces everything queued for its label.
constexpr CoalesceRow kHideRow{{A, A, D, D, P, P, A, D, D}, A, LabelState::HidePending};
constexpr CoalesceRow kShowRow{{A, A, P, A, D, P, A, D, D}, A, LabelState::ShowPending};
constexpr CoalesceRow kMinimizeRow{{A, A, D, D, P, D, A, D, D}, A, LabelState::MinimizePending};
constexpr CoalesceRow kDestroyRow{{P, P, P, P, P, P, P, D, D}, P, LabelState::DestroyPending};
constexpr CoalesceRow kOpenRow{{P, P, P, P, P, P, P, P, P}, P, LabelState::OpenPending};

const CoalesceRow& coalesce_row(const core::WindowAction& a) {
  if (std::holds_alternative<action::Hide>(a)) return kHideRow;
  if (std::holds_alternative<action::Show>(a)) return kShowRow;
  if (std::holds_alternative<action::Minimize>(a)) return kMinimizeRow;
  if (std::holds_alternative<action::Destroy>(a)) return kDestroyRow;
  return kOpenRow;  // Open and OpenOverlay; Exit never gets here
}

// The label's state after its action succeeded; Exit has none.
LabelState state_after_success(const core::WindowAction& a) {
  if (std::holds_alternative<action::Hide>(a)) return LabelState::Hidden;
  if (std::holds_alternative<action::Minimize>(a)) return LabelState::Minimized;
  if (std::holds_alternative<action::Destroy>(a)) return LabelState::Destroyed;
  return LabelState::Settled;
}

bool is_pill(const fw::App& app, const core::Label& label) {
  return core::text_action_kind(app, label) != core::kNoTextAction;
}

std::unexpected<std::string> window_missing(const char* what, const core::Label& label) {
  return util::fail(std::string(what) + label + " no longer exists.");
}

void record_window_failure(const char* module, std::string message, const core::Label& label, std::string event) {
  diagnostics::diagnostics_event(diagnostics::DiagnosticCategory::Window, diagnostics::LogLevel::Error, module,
                                 std::move(message), diagnostics::fields::WindowEvent{label, std::move(event)});
}

Performed perform(fw::App& app, const action::Hide& a, const CaptureFlow&) {
  if (!app.window(a.label)) return window_missing(a.keep_for_resume ? "Chat window " : "Window ", a.label);
  RUVA_TRY(app.hide_window(a.label));
  // A pill is never what "resume" brings back.
  if (!a.keep_for_resume || is_pill(app, a.label)) return std::nullopt;
  mark_focused_chat_window(app, a.label);
  auto state = core::app_state_get(app);
  if (!state) return std::nullopt;
  std::optional<core::Label> previous;
  if (auto awaiting = state->awaiting_focus_window.lock()) previous = std::exchange(**awaiting, a.label);
  // One hidden chat window stays alive for "resume": the one kept before goes.
  if (previous && *previous != a.label) return core::WindowAction{action::Destroy{*previous}};
  return std::nullopt;
}

Performed perform(fw::App& app, const action::Show& a, const CaptureFlow&) {
  if (!app.window(a.label)) return window_missing("Window ", a.label);
  if (is_pill(app, a.label)) {
    // Only shown: the pill must not take the focus from the application the user works in.
    RUVA_TRY(app.show_window(a.label));
    return std::nullopt;
  }
  RUVA_TRY(app.unminimize_window(a.label));
  RUVA_TRY(app.show_window(a.label));
  RUVA_TRY(app.focus_window(a.label));
  mark_focused_chat_window(app, a.label);
  return std::nullopt;
}

Performed perform(fw::App& app, const action::Minimize& a, const CaptureFlow&) {
  if (!app.window(a.label)) return window_missing("Window ", a.label);
  RUVA_TRY(app.minimize_window(a.label));
  return std::nullopt;
}

// A window whose page still sends a session write (on its way, or refused for now and sent again)
// goes out of sight at once and is destroyed when it and the writes queued behind it are taken, or
// after a while: its page alone holds them.
bool defer_for_later_writes(fw::App& app, const core::Label& label) {
  auto later = app.state<sessions::LaterWrites>();
  auto wait = later ? later->wait_for(label) : nullptr;
  if (!wait) return false;
  (void)app.hide_window(label);
  app.runtime().spawn_blocking([wait, handle = app.handle(), label] {
    wait->settled(sessions::kLaterWritesWait);
    handle.with([&](fw::App& a) { (void)core::dispatch_window_action(a, action::Destroy{label, true}); });
  });
  return true;
}

Performed perform(fw::App& app, const action::Destroy& a, const CaptureFlow&) {
  if (!a.after_writes && app.window(a.label) && defer_for_later_writes(app, a.label)) return std::nullopt;
  if (core::is_chat_label(a.label)) forget_window_state(app, a.label);
  if (auto later = app.state<sessions::LaterWrites>()) later->forget(a.label);
  if (!app.window(a.label)) return std::nullopt;  // already gone: nothing left to do
  if (auto destroyed = app.destroy_window(a.label); !destroyed)
    return util::fail("Could not destroy window " + a.label + ": " + destroyed.error());
  // An outcome published between the forget above and the destroy passed both of the
  // publication's window checks; with the window gone for good it is dropped now.
  if (core::is_chat_label(a.label)) forget_capture_outcomes(app, a.label);
  return std::nullopt;
}

void start_capture_flow_task(fw::App& app, const action::Open& a, const CaptureFlow& capture_flow) {
  if (!a.hotkey_event || !capture_flow) return;
  std::uint8_t kind = core::text_action_kind(app, a.label);
  auto options = capture::current_capture_options(app);
  if (kind != core::kNoTextAction) {
    // A text action reads only the selected text.
    options.capture_screenshot = false;
    options.use_explorer_files = false;
    options.use_selected_text = true;
  }
  app.runtime().spawn([&app, capture_flow, label = a.label, sequence = *a.hotkey_event, options, kind] {
    capture_flow(app, label, sequence, options, kind);
  });
}

Performed perform(fw::App& app, const action::Open& a, const CaptureFlow& capture_flow) {
  auto first = build_chat_window(app, a.label, a.url, a.always_on_top);
  if (!first) {
    if (app.window(a.label)) {
      if (auto destroyed = app.destroy_window(a.label); !destroyed) {
        // The half-built window stays, but its records go: a pill's running text action would
        // otherwise refuse every later one until the program restarts.
        forget_window_state(app, a.label);
        return util::fail(destroyed.error());
      }
    }
    util::clock().sleep_for(kBuildRetryDelay);
    auto second = build_chat_window(app, a.label, a.url, a.always_on_top);
    if (!second) {
      forget_window_state(app, a.label);  // its startup text and hotkey event among them
      record_window_failure("window", "chat window build failed after retry", a.label, "build-failed");
      show_open_failure_notice(app);
      return util::fail(first.error() + "; retry: " + second.error());
    }
  }
  start_capture_flow_task(app, a, capture_flow);
  return std::nullopt;
}

Performed perform(fw::App& app, const action::OpenOverlay& a, const CaptureFlow&) {
  if (app.window(a.label)) return std::nullopt;
  RUVA_TRY(build_overlay_window(app, a.label, a.overlay_id, a.x, a.y, a.width, a.height));
  return std::nullopt;
}

Performed perform(fw::App& app, const action::Exit& a, const CaptureFlow&) {
  // Pages still sending a session write (on its way, or refused for now and sent again) get a while
  // to finish it and the writes queued behind it, out of sight.
  auto later = app.state<sessions::LaterWrites>();
  if (auto wait = later ? later->wait_for("") : nullptr) {
    for (const auto& label : app.window_labels()) (void)app.hide_window(label);
    wait->settled(sessions::kLaterWritesWait);
  }
  if (auto end = app.state<ProgramEnd>()) end->writes_waited = true;
  app.exit(a.code);
  return std::nullopt;
}

void record_lost_action(const core::WindowAction& a) {
  record_window_failure("window_lifecycle", "window action could not be queued because the lifecycle worker stopped",
                        core::window_action_label(a), core::window_action_name(a));
}

}  // namespace

void coalesce_window_action(LifecycleQueue& queue, core::WindowAction a) {
  if (queue.exit_requested) return;
  if (std::holds_alternative<action::Exit>(a)) {
    queue.pending.clear();
    queue.exit_requested = true;
    queue.pending.push_back(std::move(a));
    return;
  }
  auto label = core::window_action_label(a);
  const auto& row = coalesce_row(a);
  auto known = queue.label_states.find(label);
  Verdict verdict = known == queue.label_states.end() ? row.absent
                                                      : row.by_state[static_cast<std::size_t>(known->second)];
  // The destroy put off for the window's writes: it was already taken for this label.
  if (auto* destroy = std::get_if<action::Destroy>(&a); destroy && destroy->after_writes)
    verdict = Verdict::PurgeThenAppend;
  if (verdict == Verdict::Drop) return;
  if (verdict == Verdict::PurgeThenAppend) {
    std::erase_if(queue.pending, [&](const core::WindowAction& queued) {
      return !std::holds_alternative<action::Exit>(queued) && core::window_action_label(queued) == label;
    });
  }
  queue.pending.push_back(std::move(a));
  queue.label_states[label] = row.after;
}

Performed perform_window_action(fw::App& app, const core::WindowAction& a, const CaptureFlow& capture_flow) {
  return std::visit([&](const auto& variant) { return perform(app, variant, capture_flow); }, a);
}

void perform_pending(fw::App& app, LifecycleQueue& queue, const CaptureFlow& capture_flow) {
  while (!queue.pending.empty()) {
    auto next = std::move(queue.pending.front());
    queue.pending.pop_front();
    auto performed = perform_window_action(app, next, capture_flow);
    if (!std::holds_alternative<action::Exit>(next)) {
      auto label = core::window_action_label(next);
      if (performed) {
        queue.label_states[label] = state_after_success(next);
      } else {
        queue.label_states[label] = LabelState::Settled;
        record_window_failure("window_lifecycle", "deferred window action failed: " + performed.error(), label,
                              core::window_action_name(next));
      }
    }
    if (performed && *performed) coalesce_window_action(queue, std::move(**performed));
    // Spaces the requests to the event loop.
    util::clock().sleep_for(kActionPause);
  }
}

void window_lifecycle_worker(fw::AppHandle app, util::Receiver<core::WindowAction> actions, CaptureFlow capture_flow) {
  LifecycleQueue queue;
  while (auto first = actions.recv()) {
    coalesce_window_action(queue, std::move(*first));
    // Requests that arrive while the queue is worked off wait in the channel until it is empty.
    while (auto more = actions.try_recv()) coalesce_window_action(queue, std::move(*more));
    // The App's end waits for the batch in flight; after it, the worker ends.
    if (!app.with([&](fw::App& a) { perform_pending(a, queue, capture_flow); })) return;
  }
}

util::Result<std::thread> spawn_window_lifecycle_worker(fw::App& app, util::Receiver<core::WindowAction> actions,
                                                        CaptureFlow capture_flow) {
  auto receiver = std::make_shared<util::Receiver<core::WindowAction>>(std::move(actions));
  auto thread = util::try_spawn_thread(
      kWorkerThreadName, [handle = app.handle(), receiver, capture_flow = std::move(capture_flow)] {
        window_lifecycle_worker(handle, std::move(*receiver), capture_flow);
      });
  if (!thread) return util::fail("Window lifecycle worker could not start: " + thread.error());
  return std::move(*thread);
}

util::Result<void> start_window_lifecycle_worker(fw::App& app, CaptureFlow capture_flow) {
  auto [tx, rx] = util::channel<core::WindowAction>();
  app.manage(std::make_shared<core::WindowActionSender>(core::WindowActionSender{tx, record_lost_action}));
  app.manage(std::make_shared<ProgramEnd>());
  auto worker = RUVA_TRY(spawn_window_lifecycle_worker(app, std::move(rx), std::move(capture_flow)));
  worker.detach();  // it ends with the last sending end, or when the App goes
  return {};
}

void route_exit_request(fw::App& app, const fw::RunEvent& requested) {
  auto end = app.state<ProgramEnd>();
  if (!end || end->writes_waited) return;
  // A worker that is gone cannot wait: the request goes through as it is.
  if (core::dispatch_window_action(app, action::Exit{requested.exit_code})) requested.prevent_exit();
}

void mark_focused_chat_window(const fw::App& app, const core::Label& label) {
  if (!core::is_chat_label(label) || is_pill(app, label)) return;
  auto state = core::app_state_get(app);
  if (!state) return;
  if (auto last = state->last_chat_window.lock()) **last = label;
  if (auto awaiting = state->awaiting_focus_window.lock(); awaiting && **awaiting == label) (**awaiting).reset();
}

}  // namespace ruva::app
