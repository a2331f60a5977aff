/*
 * Lets a window request a screenshot from the system's tool and fetch the PNG later. Starting a
 * request records it as pending, sends the key chord and hands the clipboard wait to a detached
 * thread; that thread stores the image and sends an event with the request number, and the window
 * then takes the bytes with that number. The pending request and the finished image live in
 * AppState behind two locks, and a result is accepted only while its number and label still match
 * the pending request. A second kind of thread makes the screenshot in one call and falls back to
 * the region overlays.
 */
#include "capture/system_screenshot.hpp"

#include <mutex>

#include "capture/overlay_fallback.hpp"
#include "capture/overlays.hpp"
#include "capture/system_screenshot_keys.hpp"
#include "system/diagnostics/diagnostics.hpp"
#include "util/json.hpp"
#include "util/thread.hpp"

namespace ruva::capture {

namespace {

using core::AppState;

// Number and label must both match; with nothing pending, no request matches.
bool is_request(const std::optional<core::PendingSystemScreenshot>& pending, std::uint64_t request_id,
                const core::Label& label) {
  return pending && pending->request_id == request_id && pending->window_label == label;
}

// The waiting threads that run now.
struct WaitThreads {
  std::mutex mutex;
  std::size_t running = 0;

  void add() {
    std::lock_guard g(mutex);
    ++running;
  }
  void remove() {
    std::lock_guard g(mutex);
    --running;
  }
};

// Built on first use and shared by both kinds of waiting thread.
WaitThreads& wait_threads() {
  static WaitThreads threads;
  return threads;
}

// Runs `body` on an unnamed thread that nobody joins.
util::Result<void> start_wait_thread(std::function<void()> body) {
  // Counted before the thread exists: a quick body could otherwise reach remove() first and wrap
  // the unsigned count below zero.
  wait_threads().add();
  auto started = util::try_spawn_detached("", [body = std::move(body)] {
    struct Leaving {
      ~Leaving() { wait_threads().remove(); }  // also when the body panics
    } leaving;
    body();
  });
  // The body never ran, so its Leaving guard cannot undo the add.
  if (!started) wait_threads().remove();
  return started;
}

// Null here means only that the wait has begun; the outcome reaches the window as an event.
util::Result<core::CommandOutput> start_system_screenshot(core::CommandCall& call) {
  RUVA_TRY(start_system_screenshot_flow(call.app, call.label));
  return util::Json(nullptr);
}

// Answers the number of an image ready for the calling window, or null, and changes nothing, so it
// can be asked repeatedly.
util::Result<core::CommandOutput> peek_system_screenshot(core::CommandCall& call) {
  auto state = core::app_state_get(call.app);
  if (!state) return util::fail(core::kAppStateMissing);
  auto pending = state->pending_system_screenshot.lock();
  if (!pending) return util::fail(kStateLockPoisoned);
  auto finished = state->finished_system_screenshot.lock();
  if (!finished) return util::fail(kStateLockPoisoned);
  const auto& request = **pending;
  const auto& image = **finished;
  // The stored image must belong to the pending request as well: with request 8 pending and an
  // image numbered 7, the answer is null.
  if (request && request->window_label == call.label && image && is_request(request, image->request_id, image->window_label))
    return util::Json(request->request_id);
  return util::Json(nullptr);
}

// Hands the image over once. Success empties both slots, so a second take with the same number
// fails as expired.
util::Result<core::CommandOutput> take_system_screenshot(core::CommandCall& call) {
  const auto request_id = call.arg(0).get<std::uint64_t>();
  auto state = core::app_state_get(call.app);
  if (!state) return util::fail(core::kAppStateMissing);
  auto pending = state->pending_system_screenshot.lock();
  if (!pending) return util::fail(kStateLockPoisoned);
  // Checked before the image, so a replaced request reads as expired and one still waiting as not
  // ready.
  if (!is_request(**pending, request_id, call.label)) return util::fail(kScreenshotRequestExpired);
  auto finished = state->finished_system_screenshot.lock();
  if (!finished) return util::fail(kStateLockPoisoned);
  auto& image = **finished;
  if (!image || image->request_id != request_id || image->window_label != call.label)
    return util::fail(kScreenshotImageNotReady);
  fw::RawPayload png{std::move(image->image), {}};
  // Moving the bytes out leaves the optional engaged; without the reset it would still look like a
  // stored image.
  image.reset();
  (*pending)->reset();
  return png;
}

}  // namespace

void clear_system_screenshot_request(AppState& state, std::uint64_t request_id, const core::Label& label) {
  auto pending = state.pending_system_screenshot.lock();
  // Compared under the lock that guards the change, so a late clear for request 4 leaves a pending
  // request 5 alone.
  if (!pending || !is_request(**pending, request_id, label)) return;
  if (auto finished = state.finished_system_screenshot.lock()) (*finished)->reset();
  (*pending)->reset();
}

// fetch_add returns the old value: a counter at 4 becomes 5, and 5 is the answer.
std::uint64_t next_system_screenshot_request_id(AppState& state) { return state.next_screenshot_request_id.fetch_add(1) + 1; }

util::Result<std::optional<core::Label>> set_pending_system_screenshot(AppState& state, std::uint64_t request_id,
                                                                       const core::Label& label) {
  auto pending = state.pending_system_screenshot.lock();
  if (!pending) return util::fail(kStateLockPoisoned);
  std::optional<core::Label> replaced;
  // Copied before the assignment below overwrites it.
  if (**pending) replaced = (**pending)->window_label;
  **pending = core::PendingSystemScreenshot{request_id, label};
  auto finished = state.finished_system_screenshot.lock();
  // The new request is withdrawn, since the caller gets a failure and will start no wait for it.
  if (!finished) {
    (*pending)->reset();
    return util::fail(kStateLockPoisoned);
  }
  (*finished)->reset();
  return replaced;
}

util::Result<void> start_system_screenshot_flow(fw::App& app, const core::Label& label) {
  auto state = core::app_state_get(app);
  if (!state) return util::fail(core::kAppStateMissing);
  const std::uint64_t request_id = next_system_screenshot_request_id(*state);
  // The earlier requester hears null even when it is this same window: its request is over.
  if (auto replaced = RUVA_TRY(set_pending_system_screenshot(*state, request_id, label)))
    (void)emit_region_cancelled(app, *replaced);

  auto sequence = send_system_screenshot_keys();
  if (!sequence) {
    // Only the pending slot needs clearing: the image slot was emptied when the request was
    // recorded, and no thread that could fill it for this request has started. A newer request
    // fails the comparison and stays.
    if (auto pending = state->pending_system_screenshot.lock(); pending && is_request(**pending, request_id, label))
      (*pending)->reset();
    return util::fail(sequence.error());
  }
  // The thread outlives this call, so it owns a handle and copies. The sequence number dates from
  // before the first key, so a clipboard change made before polling begins still counts.
  auto started = start_wait_thread([app = app.handle(), label, request_id, sequence = *sequence] {
    wait_for_system_screenshot(app, label, request_id, sequence);
  });
  if (!started) {
    // Without its waiting thread the request would stay pending for good.
    clear_system_screenshot_request(*state, request_id, label);
    return started;
  }
  return {};
}

void wait_for_system_screenshot(fw::AppHandle app, core::Label label, std::uint64_t request_id,
                                win32::DWORD sequence) {
  std::optional<std::vector<std::uint8_t>> png;
  // A wait that ends without an image and one that fails both leave `png` empty, so the window is
  // told null either way; only the failure is logged.
  if (auto waited = wait_clipboard_screenshot(sequence)) {
    png = std::move(*waited);
  } else {
    namespace diagnostics = system::diagnostics;
    diagnostics::diagnostics_event(
        diagnostics::DiagnosticCategory::PlatformCall, diagnostics::LogLevel::Error, "context",
        kSystemScreenshotWaitFailed,
        diagnostics::fields::OperationTiming{"wait_for_system_screenshot", 0,
                                             diagnostics::CallStatus::failed(std::move(waited.error()))});
  }
  (void)app.with([&](fw::App& running) { finish_system_screenshot(running, request_id, label, std::move(png)); });
}

void finish_system_screenshot(fw::App& app, std::uint64_t request_id, const core::Label& label,
                              std::optional<std::vector<std::uint8_t>> png) {
  auto state = core::app_state_get(app);
  if (!state) return;
  // Both locks stay held while the request is compared and changed, so that a take or a new
  // request cannot come between.
  auto pending = state->pending_system_screenshot.lock();
  if (!pending || !is_request(**pending, request_id, label)) return;  // replaced or ended: dropped
  // Nothing arrived: the window hears null and the request ends, which frees the slot without a
  // take.
  if (!png) {
    if (auto finished = state->finished_system_screenshot.lock()) (*finished)->reset();
    (void)emit_region_cancelled(app, label);
    (*pending)->reset();
    return;
  }
  auto finished = state->finished_system_screenshot.lock();
  // With the image lock poisoned there is nowhere to keep the PNG, so the request ends without an
  // event.
  if (!finished) {
    (*pending)->reset();
    return;
  }
  **finished = core::FinishedSystemScreenshot{label, std::move(*png), request_id};
  // The image is stored before the event goes out, so a window that answers at once with a take
  // finds it. If the event cannot be sent, both slots are emptied; otherwise they stay filled
  // until a take, a clear or a new request.
  if (!emit_system_screenshot_ready(app, label, request_id)) {
    (*finished)->reset();
    (*pending)->reset();
  }
}

// The event carries only the number, for instance 7; the window passes it back to
// take_system_screenshot to get the bytes.
util::Result<void> emit_system_screenshot_ready(fw::App& app, const core::Label& label, std::uint64_t request_id) {
  return app.emit_to(label, kRegionSelectedEvent, util::to_json_text(util::Json{{"requestId", request_id}}));
}

void system_screenshot_capture_thread(fw::AppHandle app, core::Label label, std::uint64_t request_id,
                                      core::ScreenshotMethod method) {
  // Blocks through the key chord and the clipboard wait, which is why it needs a thread of its
  // own.
  auto shot = take_system_screenshot_png(method);
  if (shot) {
    if (auto* image = std::get_if<ScreenshotImage>(&*shot)) {
      (void)app.with([&](fw::App& running) { finish_system_screenshot(running, request_id, label, std::move(image->png)); });
      return;
    }
    // The tool was used but gave no image: this counts as a cancelled request, and the overlays
    // stay closed.
    if (std::holds_alternative<ScreenshotNoImage>(*shot)) {
      (void)app.with([&](fw::App& running) { finish_system_screenshot(running, request_id, label, std::nullopt); });
      return;
    }
  }
  // Unsupported or failed: no event for this request; the overlays take over.
  (void)app.with([&](fw::App& running) {
    // The request is cleared before the overlays start, so it is no longer pending when they take
    // over.
    if (auto state = core::app_state_get(running)) clear_system_screenshot_request(*state, request_id, label);
    start_region_capture(running, label);
  });
}

util::Result<void> start_system_screenshot_capture_thread(fw::AppHandle app, core::Label label,
                                                          std::uint64_t request_id, core::ScreenshotMethod method) {
  return start_wait_thread([app = std::move(app), label = std::move(label), request_id, method] {
    system_screenshot_capture_thread(app, label, request_id, method);
  });
}

// Counts the threads of both starters. The count drops once a body has ended, though the thread
// itself may still be finishing.
std::size_t running_system_screenshot_threads() {
  auto& threads = wait_threads();
  std::lock_guard g(threads.mutex);
  return threads.running;
}

// The take command reads the request number as its first argument; the other two need only the
// calling window's label.
void register_system_screenshot_commands(core::CommandTable& table) {
  table.define("start_system_screenshot", start_system_screenshot);
  table.define("peek_system_screenshot", peek_system_screenshot);
  table.define("take_system_screenshot", take_system_screenshot);
}

}  // namespace ruva::capture
