/*
 * Adapts text to the surroundings of the focused field before it is inserted, within a time
 * budget. prepare_insertion_text sends a request to one long-lived worker thread, which does the
 * UI Automation calls, and waits for the reply until a deadline. The worker takes a snapshot of
 * the field, validates and rereads it, then adapts the text. A shared busy flag admits one request
 * at a time. Whatever goes wrong, the caller gets text back: unchanged, or with single outer
 * spaces trimmed for a few statuses.
 */
#include "input/insertion_context.hpp"

#include <algorithm>
#include <chrono>

#include "input/adaptation/adaptation.hpp"
#include "input/selection.hpp"
#include "input/target_checks.hpp"
#include "system/diagnostics/diagnostics.hpp"
#include "util/thread.hpp"
#include "win32/com.hpp"
#include "win32/uia.hpp"
#include "win32/window_manager.hpp"

namespace ruva::input {

namespace diagnostics = system::diagnostics;
using namespace win32;

namespace {

constexpr std::string_view kExpired = "expired";
constexpr std::string_view kFieldChanged = "field_changed";
constexpr std::string_view kSelectionChanged = "selection_changed";
constexpr std::string_view kReadOnlyOrUnknown = "readonly_or_unknown";

bool past(util::Clock::Instant deadline) { return util::clock().now() > deadline; }
HWND insertion_foreground() { return window_manager().GetForegroundWindow(); }

// Fails or differs: the selection is not the one it was.
bool same_range(IUIAutomationTextRange a, IUIAutomationTextRange b) {
  // Starts as false, so a failed comparison counts as a different range.
  BOOL same = kFALSE;
  return uia_ok(uia().IUIAutomationTextRange_Compare(a, b, &same)) && same;
}

InsertionContextReply prepare_reply(IUIAutomation automation, const insertion_context_request::Prepare& request) {
  using insertion_context_reply::Prepared;
  using insertion_context_reply::Refused;
  // The first step that fails ends the request, and its reason travels back as the status the
  // client logs.
  auto snapshot = analyse_focused_field(automation, request.target);
  if (!snapshot) return Refused{snapshot.error()};
  const std::vector<std::int32_t> expected = snapshot->runtime_id;
  auto windows = validate_context_snapshot(*snapshot, expected, request.deadline);
  if (!windows) return Refused{windows.error()};
  windows->language = request.language;
  return Prepared{adaptation::adapt_insertion_text(*windows, request.text)};
}

// Only these statuses lead to trimming; others, such as "busy" or "expired", leave the text as it
// was given.
bool falls_back_to_trim(std::string_view status) {
  return status == "truncated_range" || status == "context_unavailable" || status == "selection_unavailable";
}

std::unique_ptr<InsertionContextHandle> start_worker() {
  // Room for one request is enough, since the busy flag lets one client in at a time.
  auto [requests, receiver] = util::bounded_channel<InsertionContextRequest>(1);
  auto state = std::make_shared<InsertionContextWorkerState>();
  // The body must be copyable; the receiver goes to the thread through a shared box.
  auto box = std::make_shared<util::Receiver<InsertionContextRequest>>(std::move(receiver));
  auto started = util::try_spawn_detached("vexo-insertion-context",
                                          [box, state] { insertion_context_worker(std::move(*box), state); });
  if (!started) return std::make_unique<InsertionContextHandle>(started.error());
  return std::make_unique<InsertionContextHandle>(std::move(requests), std::move(state));
}

}  // namespace

util::Result<std::optional<std::string>> read_target_selection(HWND target) {
  const WindowProcess process = window_process_id(target);
  // Stays empty when the window's process was not found, so the probe then gets no process to
  // expect.
  std::optional<DWORD> expected;
  if (process.found) expected = process.process_id;
  auto probed = probe_selection(true, expected);
  if (!probed) return util::fail(probed.error());
  if (const auto* text = std::get_if<SelectionProbeResult::Text>(&probed->value)) return text->text;
  // The probe worked but gave no text: an empty answer, distinct from the error above.
  return std::optional<std::string>{};
}

void log_insertion_context(const std::string& status, util::Clock::Instant start) {
  const auto elapsed = util::clock().now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  diagnostics::diagnostics_event(diagnostics::DiagnosticCategory::PlatformCall, diagnostics::LogLevel::Debug,
                                 "insertion_context", status,
                                 diagnostics::fields::OperationTiming{"insertion_context",
                                                                      ms < 0 ? 0 : static_cast<std::uint64_t>(ms),
                                                                      diagnostics::CallStatus::ok()});
}

// Trims one space at either end: " hi " has its first other character at 1 and its last at 2,
// giving "hi". Two or more spaces at an end count as intended, so "  hi" stays whole, and a text
// of one space is returned as it is.
std::string client_fallback_text(const std::string& text) {
  if (adaptation::spacing_must_be_preserved("", "", text)) return text;
  if (text.size() > 1 && (text.starts_with("  ") || text.ends_with("  "))) return text;
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return text;
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Checks the field, reads the text around the selection, then checks again, because user and
// application can change things while the calls run. The returned windows come from this reading,
// not from the snapshot.
std::expected<ContextWindows, ContextReason> validate_context_snapshot(const ContextSnapshot& snapshot,
                                                                       std::span<const std::int32_t> expected_id,
                                                                       util::Clock::Instant deadline) {
  const auto expired = std::unexpected(kExpired);
  if (past(deadline)) return expired;
  if (util::clock().now() - snapshot.captured_at >= kSnapshotMaxAge) return expired;
  if (!std::ranges::equal(expected_id, snapshot.runtime_id)) return std::unexpected(kFieldChanged);
  if (insertion_foreground() != snapshot.target) return std::unexpected(kFieldChanged);
  const IUIAutomationElement element = snapshot.element.get();
  // Asked before any text is read here. A flag that cannot be read refuses the field as well,
  // under its own reason.
  const auto password = read_element_flag(&Uia::IUIAutomationElement_get_CurrentIsPassword, element);
  if (!password) return std::unexpected(ContextReason("privacy_unknown"));
  if (*password) return std::unexpected(kFieldChanged);
  const auto focused = read_element_flag(&Uia::IUIAutomationElement_get_CurrentHasKeyboardFocus, element);
  if (!focused || !*focused) return std::unexpected(kFieldChanged);
  const auto offscreen = read_element_flag(&Uia::IUIAutomationElement_get_CurrentIsOffscreen, element);
  if (!offscreen) return std::unexpected(ContextReason("context_visibility_unknown"));
  if (*offscreen) return std::unexpected(kFieldChanged);

  auto current = get_single_selection(snapshot.text_pattern.get());
  if (!current) return std::unexpected(kReadOnlyOrUnknown);
  auto windows = read_context_windows(snapshot.text_pattern.get(), current->get());
  if (!windows) return std::unexpected(windows.error());
  BOOL same = kFALSE;
  // Only a failed comparison refuses here; a selection that merely moved is logged and accepted.
  if (!uia_ok(uia().IUIAutomationTextRange_Compare(current->get(), snapshot.selection_range.get(), &same)))
    return std::unexpected(kSelectionChanged);
  // A moved selection or changed surroundings are read afresh: the new windows are the ones used.
  if (!same) log_insertion_context("selection_refreshed", snapshot.captured_at);
  else if (*windows != snapshot.windows) log_insertion_context("context_refreshed", snapshot.captured_at);

  if (past(deadline) || insertion_foreground() != snapshot.target) return expired;
  auto again = get_single_selection(snapshot.text_pattern.get());
  if (!again) return std::unexpected(kReadOnlyOrUnknown);
  // Compared with the selection the windows were read around, not with the snapshot's, which may
  // rightly differ by now.
  if (!same_range(again->get(), current->get())) return std::unexpected(kSelectionChanged);
  const auto still_focused = read_element_flag(&Uia::IUIAutomationElement_get_CurrentHasKeyboardFocus, element);
  if (!still_focused) return std::unexpected(kFieldChanged);
  if (!*still_focused) return std::unexpected(kSelectionChanged);
  if (past(deadline)) return expired;
  return windows;
}

void insertion_context_worker(util::Receiver<InsertionContextRequest> requests,
                              std::shared_ptr<InsertionContextWorkerState> state) {
  // However the thread ends, later clients must find the queue closed, and nothing is in flight
  // any more: a request that was queued is lost with the queue, and its client has given up.
  struct Ending {
    util::Receiver<InsertionContextRequest>& requests;
    InsertionContextWorkerState& state;
    ~Ending() {
      // The queue is closed before the busy flag is cleared. In the other order a client could
      // claim the flag and queue a request that nobody would read.
      requests = util::Receiver<InsertionContextRequest>();
      state.busy.store(false);
      state.note_ended();
    }
  } ending{requests, *state};

  // A failed initialisation must not be balanced by CoUninitialize, so this leaves directly.
  if (failed(com().CoInitializeEx(nullptr, kCOINIT_MULTITHREADED))) return;
  {
    // The inner scope releases the automation object before CoUninitialize runs below.
    ComRef<IUIAutomation> automation;
    if (!uia_ok(uia().CoCreateInstance_CUIAutomation(kCLSCTX_INPROC_SERVER, &automation)) || !automation) {
      // Released by hand, because on this early return the destructor would run only after
      // CoUninitialize.
      automation.reset();
      com().CoUninitialize();
      return;
    }
    for (;;) {
      auto request = requests.recv();
      if (!request || std::holds_alternative<insertion_context_request::Stop>(*request)) break;
      auto& prepare = std::get<insertion_context_request::Prepare>(*request);
      InsertionContextReply reply = prepare_reply(automation.get(), prepare);
      state->note_finished();
      // Cleared before the reply goes out, so a client that asks again right after its answer does
      // not find the worker busy. The send does not wait, as the client may have given up.
      state->busy.store(false);
      (void)prepare.reply.try_send(std::move(reply));
      state->note_answered();
    }
  }
  com().CoUninitialize();
}

std::string prepare_insertion_text(std::string text, ContextLanguage language, HWND target) {
  if (language == kAdaptationOff) return text;
  const util::Clock::Instant start = util::clock().now();
  // The worker starts with the first call that needs it; later calls use the same handle.
  auto [handle, fresh] = insertion_context_slot().init_with(start_worker);
  (void)fresh;

  std::string status;
  std::string result = text;
  bool idle = false;
  if (!handle->running()) {
    status = "unavailable";
  } else if (handle->stopped.load()) {
    status = "stopped";
  } else if (!handle->worker->busy.compare_exchange_strong(idle, true)) {
    // Testing and claiming the flag is one atomic step, so of two clients at once one gets "busy"
    // instead of waiting.
    status = "busy";
  } else {
    // Each request has its own reply channel, so an answer that comes too late cannot reach a
    // later caller.
    auto [reply_to, replies] = util::bounded_channel<InsertionContextReply>(1);
    // Counted from the start of the call, so time spent starting the worker uses up the same
    // budget.
    const util::Clock::Instant deadline = start + kInsertionContextBudget;
    if (!handle->requests.try_send(insertion_context_request::Prepare{std::move(reply_to), text, deadline, target,
                                                                      language})) {
      // The worker never received this request and so cannot clear the flag; the client has to.
      handle->worker->busy.store(false);
      status = "unavailable";
    } else {
      // The worker clears the busy flag itself, even after this client stopped waiting.
      auto reply = replies.recv_until(deadline);
      // Also taken when the worker ends without answering; the text then goes back unchanged.
      if (std::holds_alternative<util::RecvError>(reply)) {
        status = "validation_timeout";
      } else if (auto* prepared = std::get_if<insertion_context_reply::Prepared>(&std::get<0>(reply))) {
        status = prepared->text == text ? "preserved" : "adapted";
        result = std::move(prepared->text);
      } else {
        status = std::string(std::get<insertion_context_reply::Refused>(std::get<0>(reply)).reason);
      }
    }
  }
  log_insertion_context(status, start);
  if (falls_back_to_trim(status)) return client_fallback_text(text);
  return result;
}

}  // namespace ruva::input
