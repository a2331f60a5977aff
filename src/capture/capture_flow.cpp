/*
 * Turns the result of a context probe into one outcome for a window. The probe runs on the
 * blocking pool; its continuation picks the outcome, which may start a screenshot or overlays on
 * the way, stores it under (label, sequence) and sends the window only the number. The
 * take_capture_outcome command then hands the stored value out once. Text actions and outcomes
 * have separate locks, and where both are held the text-action lock is taken first. detect_context
 * runs the same probe but answers its caller directly, without the screenshot step.
 */
#include "capture/capture_flow.hpp"

#include <optional>
#include <utility>

#include "capture/command_timer.hpp"
#include "capture/overlay_fallback.hpp"
#include "capture/capture_settings.hpp"
#include "capture/system_screenshot.hpp"
#include "core/command_table.hpp"
#include "core/text_actions.hpp"
#include "system/diagnostics/diagnostics.hpp"
#include "util/json.hpp"

namespace ruva::capture {

namespace diagnostics = system::diagnostics;
namespace outcome = core::outcome;
using core::CaptureOutcome;

namespace {

// The flow's name stands in as the command and the duration is 0, because no timer runs for these
// steps.
void record_flow_failure(diagnostics::LogLevel level, std::string message, std::string error) {
  diagnostics::diagnostics_event(
      diagnostics::DiagnosticCategory::Command, level, kCommandTimerModule, std::move(message),
      diagnostics::fields::CommandTiming{kCaptureFlowName, 0, diagnostics::CallStatus::failed(std::move(error))});
}

// The overlays after a failed start of the system tool; their own failure is not recorded again.
CaptureOutcome overlays_instead(fw::App& app, const core::Label& label) {
  if (overlay_fallback(app, label)) return outcome::OverlayStarted{};
  return outcome::Reveal{};
}

// The one test for whether a pill may still receive something: it guards both the probed text and
// the publishing of the outcome.
bool still_running(core::TextActionState state) {
  return state == core::TextActionState::Opened || state == core::TextActionState::Started;
}

// A pill's selection becomes the probed text while its action has not been applied or ended.
void copy_into_text_action(const fw::App& app, const core::Label& label, const std::string& text) {
  // The lock taken here ends with this function, so publish_capture_outcome can take it again
  // later in the same flow.
  auto state = core::app_state_get(app);
  if (!state) return;
  auto actions = state->text_actions.lock();
  if (!actions) return;
  auto* action = core::find_text_action(**actions, label);
  if (action && still_running(action->state)) action->selection_text = text;
}

// Maps a probe result to the outcome. For a pill no branch reaches the screenshot step: files and
// an empty probe become a plain reveal, and a blocked target reports that no fallback was started.
CaptureOutcome outcome_of(fw::App& app, const core::Label& label, const core::CaptureOptions& options, bool pill,
                          util::Result<NativeContext> probed) {
  if (!probed) {
    record_flow_failure(diagnostics::LogLevel::Warn, "native context detection failed; revealing a blank chat",
                        std::move(probed.error()));
    return outcome::Error{};
  }
  auto& value = probed->value;
  if (auto* text = std::get_if<NativeContext::Text>(&value)) {
    // Must come before the return below, which moves the text out.
    if (pill) copy_into_text_action(app, label, text->text);
    return outcome::Text{std::move(text->text)};
  }
  if (auto* files = std::get_if<NativeContext::Files>(&value)) {
    // A pill has no use for files; their ticket expires on its own.
    if (pill) return outcome::Reveal{};
    return outcome::Files{std::move(files->paths), std::move(files->ticket)};
  }
  if (std::holds_alternative<NativeContext::TargetBlocked>(value)) {
    if (pill) return outcome::TargetBlocked{false};
    auto step = native_capture_region_or_overlay(app, label, options.capture_screenshot, options.screenshot_method);
    // Everything but a reveal counts as a started fallback: with screenshots switched off the step
    // answers Reveal and the flag is false, with overlays up it is true.
    return outcome::TargetBlocked{!std::holds_alternative<outcome::Reveal>(step)};
  }
  if (pill) return outcome::Reveal{};
  return native_capture_region_or_overlay(app, label, options.capture_screenshot, options.screenshot_method);
}

// Auto and cosmic: the request is recorded here and the one-call screenshot runs on a thread of
// its own; the flow does not wait for it.
CaptureOutcome start_screenshot_request(fw::App& app, const core::Label& label, core::ScreenshotMethod method) {
  // A lambda, so that RUVA_TRY leaves only this block and each failure inside it reaches the
  // shared overlay fallback below.
  auto started = [&]() -> util::Result<void> {
    auto state = core::app_state_get(app);
    if (!state) return util::fail(core::kAppStateMissing);
    const auto request_id = next_system_screenshot_request_id(*state);
    // At most one request is pending. The window whose request was displaced is told so, and a
    // failed send does not stop the new request.
    if (auto replaced = RUVA_TRY(set_pending_system_screenshot(*state, request_id, label)))
      (void)emit_region_cancelled(app, *replaced);
    // The request is recorded before the thread starts, so even a thread that runs ahead of this
    // function finds it in place.
    auto thread = start_system_screenshot_capture_thread(app.handle(), label, request_id, method);
    // Without its thread the request would stay pending, and the next request's replacement
    // would tell this window null.
    if (!thread) clear_system_screenshot_request(*state, request_id, label);
    return thread;
  }();
  if (started) return outcome::SystemScreenshotStarted{};
  record_flow_failure(diagnostics::LogLevel::Error, "region screenshot could not be started, falling back to overlay",
                      std::move(started.error()));
  return overlays_instead(app, label);
}

util::Json outcome_to_json(const CaptureOutcome& value) {
  return std::visit(
      [](const auto& o) -> util::Json {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, outcome::Text>) {
          return {{"kind", "text"}, {"text", o.text}};
        } else if constexpr (std::is_same_v<T, outcome::Files>) {
          return {{"kind", "files"}, {"paths", o.paths}, {"ticket", o.ticket}};
        } else if constexpr (std::is_same_v<T, outcome::TargetBlocked>) {
          return {{"kind", "targetBlocked"}, {"issue", "elevated"}, {"fallback_started", o.fallback_started}};
        } else if constexpr (std::is_same_v<T, outcome::Reveal>) {
          return {{"kind", "reveal"}};
        } else if constexpr (std::is_same_v<T, outcome::Error>) {
          return {{"kind", "error"}};
        } else if constexpr (std::is_same_v<T, outcome::OverlayStarted>) {
          return {{"kind", "overlayStarted"}};
        } else {
          // Catches whatever the branches above leave over, so a new outcome type needs its own
          // branch or it would be reported under this kind without a compile error.
          return {{"kind", "systemScreenshotStarted"}};
        }
      },
      value);
}

// Uses the same kinds as outcome_to_json, but a blocked target has no fallback_started here, since
// no screenshot is attempted.
util::Json detected_to_json(const NativeContext& context) {
  const auto& value = context.value;
  if (auto* text = std::get_if<NativeContext::Text>(&value)) return {{"kind", "text"}, {"text", text->text}};
  if (auto* files = std::get_if<NativeContext::Files>(&value))
    return {{"kind", "files"}, {"paths", files->paths}, {"ticket", files->ticket}};
  if (std::holds_alternative<NativeContext::TargetBlocked>(value)) return {{"kind", "targetBlocked"}, {"issue", "elevated"}};
  return {{"kind", "none"}};
}

// Hands an outcome out once. The lookup uses the caller's own label, so a window cannot take
// another window's entry. If sequence 7 is stored for it, the first call answers the JSON and
// erases the entry; a second call with 7 answers null, just as for an unknown number.
util::Result<core::CommandOutput> take_capture_outcome(core::CommandCall& call) {
  const auto sequence = call.arg(0).get<std::uint64_t>();
  auto outcomes = RUVA_TRY(core::lock_state_field(call.app, &core::AppState::capture_outcomes));
  auto entry = outcomes->find({call.label, sequence});
  if (entry == outcomes->end()) return util::Json(nullptr);
  // Converted before the erase, which destroys the stored value.
  auto taken = outcome_to_json(entry->second);
  outcomes->erase(entry);
  return taken;
}

// Runs inside its own task on the blocking pool, after the table read the arguments and passed
// the gate.
util::Result<core::CommandOutput> detect_context(core::CommandCall& call) {
  // A null argument means true; testing for null first keeps get<bool> away from it.
  const bool use_selected_text = call.arg(0).is_null() || call.arg(0).get<bool>();
  const bool use_explorer_files = call.arg(1).is_null() || call.arg(1).get<bool>();
  auto timer = start_command_timer("detect_context");
  const bool file_selection_clipboard = current_capture_options(call.app).file_selection_clipboard;
  auto probed = probe_native_context(call.app, call.label, use_selected_text, use_explorer_files,
                                     file_selection_clipboard, false);
  if (!probed) {
    // The timer gets a copy of the error text, because the reply below moves the original out.
    finish_command_timer_error(std::move(timer), probed.error());
    return util::fail(std::move(probed.error()));
  }
  finish_command_timer_ok(std::move(timer));
  return detected_to_json(*probed);
}

}  // namespace

// Does not wait for the probe. The sequence number passes through unchanged to the publishing
// step, where it becomes half of the key the window asks with.
void native_capture_flow(fw::App& app, const core::Label& label, std::uint64_t sequence, core::CaptureOptions options,
                         std::uint8_t text_action_kind) {
  const bool pill = text_action_kind != core::kNoTextAction;
  auto probe = app.runtime().spawn_blocking_job<NativeContext>([&app, label, options] {
    return probe_native_context(app, label, options.use_selected_text, options.use_explorer_files,
                                options.file_selection_clipboard, true);
  });
  // Goes on where the probe ended (the blocking pool), so that no task worker waits for it.
  probe.then([handle = app.handle(), label, sequence, options, pill](util::Result<NativeContext> probed) {
    (void)handle.with([&](fw::App& running) {
      // Any screenshot or overlay is started in here, so the window hears of its outcome only
      // after the start has succeeded or failed.
      auto outcome = outcome_of(running, label, options, pill, std::move(probed));
      publish_capture_outcome(running, label, sequence, std::move(outcome), pill);
    });
  });
}

// Picks the screenshot route. Auto, Cosmic and System fall back to the overlays when their start
// fails; Overlay goes to them directly. When nothing could be started the answer is Reveal, which
// callers also read as "no fallback running".
CaptureOutcome native_capture_region_or_overlay(fw::App& app, const core::Label& label, bool capture_screenshot,
                                                core::ScreenshotMethod method) {
  if (!capture_screenshot) return outcome::Reveal{};
  switch (method) {
    case core::ScreenshotMethod::Auto:
    case core::ScreenshotMethod::Cosmic:
      return start_screenshot_request(app, label, method);
    case core::ScreenshotMethod::System: {
      auto started = start_system_screenshot_flow(app, label);
      if (started) return outcome::SystemScreenshotStarted{};
      record_flow_failure(diagnostics::LogLevel::Error, "system screenshot failed, falling back to overlay",
                          std::move(started.error()));
      return overlays_instead(app, label);
    }
    case core::ScreenshotMethod::Overlay:
      break;
  }
  auto started = overlay_fallback(app, label);
  if (started) return outcome::OverlayStarted{};
  // Recorded here because the overlays were the first choice; in overlays_instead the failure that
  // led there is already on record.
  record_flow_failure(diagnostics::LogLevel::Error, "native overlay flow failed", std::move(started.error()));
  return outcome::Reveal{};
}

// Lock order is text_actions, then capture_outcomes. Code that holds both must keep it, or two
// threads could wait for each other; forget_window_state avoids the question by holding only one
// of them at a time.
void publish_capture_outcome(fw::App& app, const core::Label& label, std::uint64_t sequence,
                             CaptureOutcome outcome, bool has_text_action) {
  auto state = core::app_state_get(app);
  if (!state) return;
  // A window destroyed before publication is forgotten already: an entry stored now would stay
  // for the rest of the process, since nothing would remove it.
  if (!app.window(label)) return;

  // Held across the store and the event, so that a pill cancelled meanwhile either gets nothing
  // or is cancelled after the event.
  std::optional<util::Guarded<std::map<core::Label, core::TextAction>>::Guard> actions;
  if (has_text_action) {
    auto locked = state->text_actions.lock();
    if (!locked) return;
    auto* action = core::find_text_action(**locked, label);
    if (!action || !still_running(action->state)) return;
    // Moved into the outer optional so that the lock outlives this block and is held until the
    // function returns.
    actions.emplace(std::move(*locked));
  }

  const std::pair key{label, sequence};
  // A second outcome for the same key replaces the first. The map's lock lasts only for this
  // statement, so the erase below can take it again.
  if (auto outcomes = state->capture_outcomes.lock()) (**outcomes).insert_or_assign(key, std::move(outcome));
  // The window may have gone between the look above and the store, its state forgotten meanwhile.
  if (!app.window(label)) {
    if (auto outcomes = state->capture_outcomes.lock()) (**outcomes).erase(key);
    return;
  }
  (void)emit_capture_outcome_ready(app, label, sequence);
}

// Carries only the number, so the outcome has to be stored before this is sent.
util::Result<void> emit_capture_outcome_ready(fw::App& app, const core::Label& label, std::uint64_t sequence) {
  return app.emit_to(label, kCaptureOutcomeReadyEvent, util::to_json_text(util::Json(sequence)));
}

// Both commands read their arguments by position: the sequence for the first; selected text, then
// Explorer files, for the second.
void register_capture_flow_commands(core::CommandTable& table) {
  table.define("take_capture_outcome", take_capture_outcome);
  table.define("detect_context", detect_context);
}

}  // namespace ruva::capture
