#include "input/text_insert.hpp"

#include <algorithm>
#include <thread>

#include "input/clipboard.hpp"
#include "input/insertion_context.hpp"
#include "input/nul_characters.hpp"
#include "input/paste_dispatch.hpp"
#include "system/diagnostics/diagnostics.hpp"
#include "util/clock.hpp"

namespace ruva::input {

namespace diagnostics = system::diagnostics;

std::string_view insertion_status_name(InsertionStatus status) {
  switch (status) {
    case InsertionStatus::Inserted: return "inserted";
    case InsertionStatus::Dispatched: return "dispatched";
    case InsertionStatus::ClipboardOnly: return "clipboard_only";
    case InsertionStatus::Failed: break;
  }
  return "failed";
}

std::string_view failure_kind_name(InsertionFailureKind kind) {
  switch (kind) {
    case InsertionFailureKind::NoTarget: return "no_target";
    case InsertionFailureKind::NoEditableField: return "no_editable_field";
    case InsertionFailureKind::TargetBlocked: return "target_blocked";
    case InsertionFailureKind::Uncertain: return "uncertain";
    case InsertionFailureKind::MethodUnavailable: return "method_unavailable";
    case InsertionFailureKind::ClipboardOnly: return "clipboard_only";
    case InsertionFailureKind::ClipboardRestoreFailed: return "clipboard_restore_failed";
    case InsertionFailureKind::OperationFailed: return "operation_failed";
    case InsertionFailureKind::ContentChanged: return "content_changed";
    case InsertionFailureKind::FrozenInvalid: return "frozen_invalid";
    case InsertionFailureKind::ForegroundDiffers: return "foreground_differs";
    case InsertionFailureKind::ForegroundIsOwnWindow: return "foreground_is_own_window";
    case InsertionFailureKind::NoForeground: break;
  }
  return "no_foreground";
}

std::string_view insert_method_name(InsertMethod method) {
  switch (method) {
    case InsertMethod::Auto: return "auto";
    case InsertMethod::PasteCtrlV: return "paste_ctrl_v";
    case InsertMethod::PasteCtrlShiftV: return "paste_ctrl_shift_v";
    case InsertMethod::PasteShiftInsert: return "paste_shift_insert";
    case InsertMethod::SendInput: return "send_input";
    case InsertMethod::ClipboardOnly: return "clipboard_only";
    case InsertMethod::Accessibility: break;
  }
  return "accessibility";
}

std::string_view paste_chord_name(PasteChord chord) {
  switch (chord) {
    case PasteChord::CtrlV: return "ctrl_v";
    case PasteChord::CtrlShiftV: return "ctrl_shift_v";
    case PasteChord::ShiftInsert: break;
  }
  return "shift_insert";
}

std::chrono::milliseconds typed_input_wait(std::string_view text) {
  // Unicode scalars: every byte that does not continue a UTF-8 sequence.
  const auto scalars = std::count_if(text.begin(), text.end(),
                                     [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  return std::chrono::milliseconds(std::min<long long>(2 * static_cast<long long>(scalars) + 40, 250));
}

namespace {

InsertionResult clipboard_only_failed(std::string message, const TargetIdentity* identity) {
  return {identity ? identity->executable_name : std::nullopt, std::move(message), InsertionStatus::Failed,
          InsertionFailureKind::OperationFailed};
}

}  // namespace

InsertionResult copy_text_to_clipboard_only(InsertionFailureKind kind, std::string message,
                                            const TargetIdentity* identity, std::string_view text,
                                            const std::optional<std::string>& html, bool ai_generated) {
  auto guard = clipboard_operation_lock();
  if (!guard) return clipboard_only_failed(guard.error(), identity);
  // Kept until the write succeeded: a write that fails after emptying the clipboard must not
  // cost the user what they had.
  auto snapshot = preserve_clipboard();
  if (!snapshot) return clipboard_only_failed(snapshot.error(), identity);
  std::optional<std::string_view> html_view;
  if (html) html_view = *html;
  auto written = write_clipboard_text_html(text, html_view, html_view && ai_generated);
  if (!written) {
    (void)restore_clipboard_now(std::move(*snapshot), written.error().sequence);
    return clipboard_only_failed(written.error().message, identity);
  }
  return {identity ? identity->executable_name : std::nullopt, std::move(message), InsertionStatus::ClipboardOnly,
          kind};
}

namespace {

struct Attempt {
  util::Clock::Instant start;
  std::optional<std::string> target_found;
  std::optional<TargetIdentity> identity;
  std::optional<FocusSnapshot> focus;
  InsertMethod method = InsertMethod::Auto;
  std::optional<PasteChord> chord;
  std::optional<std::string> foreground_at_dispatch;
};

void record(const Attempt& attempt, const InsertionResult& result) {
  const auto elapsed = util::clock().now() - attempt.start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  diagnostics::fields::InsertionOutcome outcome;
  outcome.insert_ms = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  outcome.result = std::string(insertion_status_name(result.status));
  outcome.reason = std::string(failure_kind_name(result.kind));
  outcome.detail = result.message;
  if (attempt.method == InsertMethod::Auto && attempt.chord) {
    outcome.method = "auto/" + std::string(paste_chord_name(*attempt.chord));
  } else {
    outcome.method = std::string(insert_method_name(attempt.method));
  }
  outcome.target_app = result.target_app;
  outcome.target_found = attempt.target_found;
  if (attempt.identity) {
    outcome.target_resolved = attempt.identity->executable_name;
    outcome.target_handle_match = true;
  }
  if (attempt.focus) {
    outcome.window_class = attempt.focus->window_class;
    outcome.focus_class = attempt.focus->focus_class;
    outcome.caret = attempt.focus->caret;
  }
  outcome.foreground_at_dispatch = attempt.foreground_at_dispatch;
  outcome.field_prepared = false;
  outcome.confirm_mode = "none";
  diagnostics::diagnostics_event(diagnostics::DiagnosticCategory::PlatformCall, diagnostics::LogLevel::Warn,
                                 "insertion", "Insertion not confirmed", std::move(outcome));
}

InsertionResult run(InsertionRequest& request, Attempt& attempt) {
  const TargetIdentity* identity = attempt.identity ? &*attempt.identity : nullptr;
  auto clipboard_only = [&](InsertionFailureKind kind, std::string message) {
    return copy_text_to_clipboard_only(kind, std::move(message), identity, request.text, request.html,
                                       request.ai_generated);
  };
  auto failed = [&](std::string message) { return clipboard_only_failed(std::move(message), identity); };

  // Neither the clipboard nor typed input carries NUL characters: they go before the size check,
  // so that a text of NULs alone is refused as empty instead of pasting nothing.
  request.text = without_nul_characters(request.text);
  if (request.text.empty() || request.text.size() > kMaxInsertBytes) {
    return failed("Text is empty or too large to insert safely.");
  }
  // The platform offers neither a clipboard-only nor an accessibility way: both paste like auto.
  if (request.method == InsertMethod::ClipboardOnly || request.method == InsertMethod::Accessibility) {
    request.method = InsertMethod::Auto;
    attempt.method = InsertMethod::Auto;
  }
  if (!request.has_target) {
    return clipboard_only(InsertionFailureKind::NoTarget, "No target window; the text is on the clipboard.");
  }
  const win32::HWND target = request.target;
  attempt.focus = read_focus_snapshot(target);
  if (!identity_still_valid(*identity, target, false)) {
    return clipboard_only(InsertionFailureKind::FrozenInvalid,
                          "The target identity changed; the text is on the clipboard.");
  }
  const WindowProcess process = window_process_id(target);
  if (target_requires_elevation(process.found, process.process_id)) {
    return clipboard_only(InsertionFailureKind::TargetBlocked, "target_requires_elevation");
  }
  std::this_thread::yield();
  auto in_front = request.original_selection ? check_before_dispatch(*identity, target, false)
                                             : ensure_target_focused(target);
  if (!in_front) return clipboard_only(InsertionFailureKind::Uncertain, in_front.error());
  // The selection re-read sends keys too; a chat window's target was only brought to the front.
  if (target_in_menu_mode(target))
    return clipboard_only(InsertionFailureKind::Uncertain, std::string(kTargetMenuOpen));

  std::optional<ClipboardLockGuard> guard;
  {
    auto taken = clipboard_operation_lock_for_keys();  // the re-read and the paste send keys
    if (!taken) return failed(taken.error());
    guard.emplace(std::move(*taken));
  }
  // An ending before the paste gives up the lock first: the fallback takes it itself.
  auto release_then = [&](InsertionFailureKind kind, std::string message) {
    guard.reset();
    return clipboard_only(kind, std::move(message));
  };
  attempt.focus = read_focus_snapshot(target);
  auto reread = read_target_selection(target);
  if (!reread) return release_then(InsertionFailureKind::Uncertain, reread.error());
  if (request.original_selection && (!*reread || **reread != *request.original_selection)) {
    return release_then(InsertionFailureKind::Uncertain, "The original selection changed before replacement.");
  }
  const bool selection_verified = reread->has_value();
  if (lacks_editable_field(request.method, selection_verified, *attempt.focus)) {
    return release_then(InsertionFailureKind::NoEditableField,
                        "The target has no editable field; the text is on the clipboard.");
  }
  attempt.chord = choose_paste_chord(request.method, attempt.focus->window_class, attempt.focus->focus_class);

  std::optional<ClipboardSnapshot> snapshot;
  if (attempt.chord) {
    auto preserved = preserve_clipboard();
    if (!preserved) {
      return failed("The previous clipboard could not be preserved: The text was not inserted and not copied to the "
                    "clipboard because " +
                    preserved.error() + "; the previous clipboard would have been lost. Your text remains in the app.");
    }
    snapshot.emplace(std::move(*preserved));
  }

  PastePlan plan;
  plan.identity = *identity;
  plan.target = target;
  if (request.html) plan.html = request.html;
  plan.ai_generated = request.ai_generated;
  plan.allow_own_window = false;
  plan.chord = attempt.chord;
  const ContextLanguage language = request.html ? kAdaptationOff : request.language;
  auto sent = insert_with_context(request.original_selection, language, target, request.text, plan);
  if (auto cell = plan.foreground_class->lock()) attempt.foreground_at_dispatch = **cell;
  const std::uint32_t sequence = plan.sequence->load();
  const ClipboardSequence written = sequence == 0 ? ClipboardSequence{} : ClipboardSequence{sequence};

  if (!sent) {
    std::string message = sent.error();
    if (auto note = restore_clipboard_now(std::move(snapshot), written)) message += " " + *note;
    return failed(std::move(message));
  }
  if (!attempt.chord) util::clock().sleep_for(typed_input_wait(*sent));
  // Handed to the restore while the lock is still held: a snapshot taken right after it is released
  // must find the user's clipboard there, not the text just pasted.
  if (snapshot) schedule_clipboard_restore({std::move(*snapshot), written}, std::move(*guard));
  guard.reset();
  return {identity->executable_name, "Input was sent but could not be confirmed.", InsertionStatus::Dispatched,
          InsertionFailureKind::Uncertain};
}

}  // namespace

InsertionResult insert_text(InsertionRequest request) {
  Attempt attempt;
  attempt.method = request.method;
  if (request.has_target) {
    const WindowProcess process = window_process_id(request.target);
    attempt.target_found = target_process_name(request.target);
    attempt.identity = TargetIdentity{attempt.target_found, process.found, process.process_id};
  }
  attempt.start = util::clock().now();
  if (request.has_target) attempt.focus = read_focus_snapshot(request.target);
  InsertionResult result = run(request, attempt);
  record(attempt, result);
  return result;
}

}  // namespace ruva::input
