// The capture flow end to end on SimWin and the scripted backend: windows opened through the opener
// and the lifecycle worker with a hotkey sequence, the outcome announced and taken as that
// window; context detection on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "app/lifecycle.hpp"
#include "app/recorded_diagnostics.hpp"
#include "app/window_opener.hpp"
#include "app/windows_harness.hpp"
#include "capture/capture_flow.hpp"
#include "capture/overlay_fallback.hpp"
#include "capture/read_tickets.hpp"
#include "capture/shell_selection.hpp"
#include "capture/system_screenshot.hpp"
#include "input/clipboard.hpp"
#include "input/foreground.hpp"
#include "input/hotkey_events.hpp"
#include "support/poison.hpp"
#include "support/virtual_time.hpp"
#include "system/diagnostics/logger.hpp"
#include "util/clock.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"
#include "win32/sim/faults.hpp"

using namespace ruva;
using namespace std::chrono_literals;
using testing_support::WindowsHarness;
using win32::sim::Op;

namespace {

constexpr const char* kOutcomeReady = "capture-outcome-ready";

// Flattens a reply so that tests can compare strings: the answer's JSON text as it is, a rejection
// with a prefix, and just "raw" for any other kind.
std::string text_of(const fw::InvokeReply& reply) {
  if (auto* answer = std::get_if<std::string>(&reply)) return *answer;
  if (auto* rejected = std::get_if<fw::Rejection>(&reply)) return "rejected: " + rejected->text;
  return "raw";
}

// The lifecycle worker runs on its own thread with the real capture flow; time moves only while
// something waits on the clock, no other thread can run and no shell query is out, so each wait
// ends at its deadline.
class CaptureFlowTest : public testing::Test {
 protected:
  // Members are destroyed in reverse order, so the clock and its installation must stay ahead of
  // the harness: the application's threads may wait on them until it has ended.
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  testing_support::RecordedDiagnostics diagnostics;
  input::ScopedForegroundState fresh_foreground;
  WindowsHarness h;
  // A probe whose chords went unanswered leaves a watch for late copies that looks on this test's clock
  // and desktop: it ends with the test, before them.
  input::ScopedClipboardProcessState fresh_clipboard_state;
  std::shared_ptr<core::WindowActionSender> sender;
  std::thread worker;
  // Raised only after native_capture_flow has returned, so a count of n means that n calls have
  // already handed on their work.
  std::atomic<int> flows_started{0};
  // Guards announced and take_in_handler, which the listener touches on whatever thread emits the
  // event.
  std::mutex mutex;
  std::vector<std::string> announced;  // payloads of "capture-outcome-ready", in order
  // Labels whose outcome the listener takes inside the event handler, with what it got.
  std::map<std::string, std::string> take_in_handler;

  CaptureFlowTest() {
    // The timing records of a successful call are debug records.
    (*system::diagnostics::logger_slot().get())->max_level = system::diagnostics::LogLevel::Debug;
    // The payload is the bare sequence, so it can be pasted into the arguments of the take. The
    // mutex is held across that nested call and is not recursive: a command that announced an
    // outcome from here would block on it.
    h.app().listen(kOutcomeReady, [this](const std::string& payload) {
      std::lock_guard g(mutex);
      announced.push_back(payload);
      // An empty string marks a label still waiting for its take; once filled, later announcements
      // leave it alone.
      for (auto& [label, taken] : take_in_handler)
        if (taken.empty())
          taken = text_of(h.running.call(label, "take_capture_outcome", R"({"sequence":)" + payload + "}"));
    });
    auto [tx, rx] = util::channel<core::WindowAction>();
    sender = std::make_shared<core::WindowActionSender>(core::WindowActionSender{std::move(tx), nullptr});
    h.app().manage(sender);
    worker = app::spawn_window_lifecycle_worker(
                 h.app(), std::move(rx),
                 [this](fw::App& a, const core::Label& label, std::uint64_t sequence, core::CaptureOptions options,
                        std::uint8_t kind) {
                   // The real flow, wrapped only to count it.
                   capture::native_capture_flow(a, label, sequence, options, kind);
                   ++flows_started;
                 })
                 .value();
  }
  // Order matters: the flows end first, then the channel closes so that the worker's loop can
  // finish, then the worker is joined. The join runs on a helper thread because this one must keep
  // the clock moving; a worker waiting on virtual time would otherwise never end. A joinable
  // std::thread left behind would terminate the process.
  ~CaptureFlowTest() override {
    settle();
    sender->tx = {};
    auto joined = std::async(std::launch::async, [&] { worker.join(); });
    pump([&] { return joined.wait_for(0s) == std::future_status::ready; });
  }

  // Drives virtual time from the test's thread until done() holds. The clock is allowed to step
  // only while no shell selection and no PowerShell query is in flight, since a deadline could
  // otherwise pass under a query that is still working; when no step was made, the thread yields.
  // There is no time limit, so a condition that never comes true hangs the test.
  template <class Done>
  void pump(Done done) {
    testing_support::VirtualTimePump time(clock);
    while (!done()) {
      if (!time.step(!capture::shell_selection_in_flight() && !capture::powershell_query_in_flight()))
        std::this_thread::yield();
    }
  }
  // Until every started flow, its screenshot thread and the work they queued have ended.
  void settle(int flows = -1) {
    // flows is the total since the fixture was built, not an increment; the default of -1 skips
    // this wait. Without it, an idle runtime could be mistaken for the end of a flow that the
    // worker has not started yet.
    if (flows >= 0) pump([&] { return flows_started.load() >= flows; });
    // Two rounds, because a screenshot thread may queue runtime work just before it ends, after
    // wait_idle has already returned. The second round catches that work. wait_idle blocks, so it
    // runs beside the pump.
    for (int round = 0; round < 2; ++round) {
      auto idle = std::async(std::launch::async, [&] { h.app().runtime().wait_idle(); });
      pump([&] {
        return idle.wait_for(0s) == std::future_status::ready && capture::running_system_screenshot_threads() == 0;
      });
    }
  }

  void set_options(core::CaptureOptions options) { **h.state->capture_options.lock() = options; }
  win32::HWND in_front(win32::HWND window) {
    h.os.set_foreground(window);
    return window;
  }
  win32::HWND editor(std::u16string text, bool elevated = false) {
    return in_front(h.os.add_text_editor({.text = text, .selection_start = 0, .selection_end = text.size(),
                                          .elevated = elevated})
                        ->window());
  }
  // Two small monitors side by side, the second starting where the first ends at x = 64. Overlays
  // need at least one; the case without a monitor ends in a plain reveal.
  void small_monitors() {
    h.os.add_monitor({.x = 0, .y = 0, .width = 64, .height = 48});
    h.os.add_monitor({.x = 64, .y = 0, .width = 64, .height = 48});
  }

  // Outcomes are stored under label and sequence together, so a take needs both.
  struct Opened {
    std::string label;
    std::uint64_t sequence;
  };
  // The capture shortcut's window, its flow run to its end.
  Opened capture() {
    // Counted before the start: the flow may have started by the time the label is back.
    const int flows_before = flows_started.load();
    auto label = app::start_capture_flow(h.app()).value();
    // The counter still holds this flow's number only because nothing else raises it between the
    // start and this read.
    Opened opened{label, h.state->hotkey_event_sequence.load()};
    settle(flows_before + 1);
    return opened;
  }
  // Unlike capture, this returns without settling, so a test can step in while the flow is
  // running; callers settle(1) themselves.
  Opened pill(core::WindowMode mode = core::WindowMode::Fix) {
    auto label = input::run_chip_action(h.app(), mode).value();
    return {label, h.state->hotkey_event_sequence.load()};
  }
  // Calls the command as the window itself. The result is the outcome's JSON, null when there is
  // nothing to take, or the rejection text.
  std::string take(const Opened& o) {
    return text_of(h.running.call(o.label, "take_capture_outcome", R"({"sequence":)" + std::to_string(o.sequence) + "}"));
  }
  std::vector<std::string> announcements() {
    std::lock_guard g(mutex);
    return announced;
  }
  std::vector<util::Json> records_of(const std::string& message) {
    std::vector<util::Json> found;
    for (auto& r : diagnostics.records())
      if (r["message"] == message) found.push_back(r);
    return found;
  }
  std::optional<core::Label> overlay_requester() { return **h.state->overlay_requester.lock(); }
  bool screenshot_keys_sent() {
    for (const auto& e : h.os.input_log())
      if (e.vk == 'S' && !e.up) return true;
    return false;
  }
};

TEST_F(CaptureFlowTest, SelectedTextIsAnnouncedWithTheBareSequenceAndTakenOnce) {
  editor(u"hello");
  auto c = capture();  // no register_hotkeys yet: text and files on, shell method
  EXPECT_EQ(announcements(), std::vector<std::string>{std::to_string(c.sequence)});
  EXPECT_EQ(take(c), R"({"kind":"text","text":"hello"})");
  EXPECT_EQ(take(c), "null");
  // rfind with position 0 equals 0 exactly when the text starts with the prefix, so the rest of
  // the message stays free. The overlay is rejected for its label and -1 as a bad argument;
  // neither is answered with null.
  EXPECT_EQ(text_of(h.running.call("overlay-1", "take_capture_outcome", R"({"sequence":1})")).rfind("rejected: Fenster-Gate", 0), 0u);
  EXPECT_EQ(text_of(h.running.call(c.label, "take_capture_outcome", R"({"sequence":-1})")).rfind("rejected: invalid args `sequence`", 0), 0u);
}

TEST_F(CaptureFlowTest, AListenerThatTakesInsideTheEventHandlerFindsTheOutcome) {
  editor(u"ordered");
  {
    std::lock_guard g(mutex);
    // Reading the key creates the empty entry that the listener looks for. The lock is released
    // before capture, because the listener needs it to record the announcement.
    take_in_handler["chat-1"];
  }
  auto c = capture();
  ASSERT_EQ(c.label, "chat-1");
  std::lock_guard g(mutex);
  EXPECT_EQ(take_in_handler["chat-1"], R"({"kind":"text","text":"ordered"})");
}

TEST_F(CaptureFlowTest, ExplorerFilesComeUnderATicketThatReleasesEachPathOnce) {
  std::vector<std::u16string> files = {u"C:\\work\\a.txt", u"C:\\work\\b.txt", u"C:\\work\\c.txt"};
  in_front(h.os.add_file_manager({.selected = files})->window());
  auto c = capture();
  auto taken = util::parse_json(take(c)).value();
  ASSERT_EQ(taken["kind"], "files") << taken;
  EXPECT_EQ(taken["paths"], util::Json({"C:\\work\\a.txt", "C:\\work\\b.txt", "C:\\work\\c.txt"}));
  const std::string ticket = taken["ticket"];
  EXPECT_EQ(ticket.size(), 32u);
  for (const auto& path : taken["paths"]) {
    EXPECT_TRUE(capture::consume_read_ticket(h.app(), ticket, path.get<std::string>())) << path;
    EXPECT_FALSE(capture::consume_read_ticket(h.app(), ticket, path.get<std::string>())) << path;
  }
}

TEST_F(CaptureFlowTest, AFailedProbeRevealsABlankChatWithOneWarnRecord) {
  editor(u"unreadable");
  h.os.faults().fail(Op::SendInput, {.times = 100, .code = 5});  // the copy chord cannot be sent
  auto c = capture();
  EXPECT_EQ(take(c), R"({"kind":"error"})");
  auto records = records_of("native context detection failed; revealing a blank chat");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "warn");
  EXPECT_EQ(records[0]["fields"]["name"], "native_capture_flow");
  // Virtual time moves only on a wait, and none was passed between the start and the failure.
  EXPECT_EQ(records[0]["fields"]["durationMs"], 0);
  EXPECT_TRUE(records[0]["fields"]["status"].contains("error")) << records[0];
}

TEST_F(CaptureFlowTest, AProbeThatPanicsRevealsABlankChatWithTheRuntimesText) {
  // The panic poisons the process-wide clipboard lock for good; later tests get a fresh one.
  input::ScopedClipboardProcessState fresh_clipboard;
  editor(u"crash");
  // Runs at the first SendInput, so the panic starts in the middle of the probe.
  h.os.faults().before(Op::SendInput, 1, [] { util::panic("the copy chord broke"); });
  auto c = capture();
  EXPECT_EQ(take(c), R"({"kind":"error"})");
  auto records = records_of("native context detection failed; revealing a blank chat");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "warn");
  const std::string status = util::to_json_text(records[0]["fields"]["status"]);
  EXPECT_TRUE(std::regex_search(status, std::regex("task [0-9]+ panicked"))) << status;
}

TEST_F(CaptureFlowTest, AnElevatedTargetIsRefusedAndTheOverlaysStartOnlyWhenScreenshotsAreOn) {
  small_monitors();
  struct Case {
    bool capture_screenshot;
    const char* expected;
  } cases[] = {
      {true, R"({"kind":"targetBlocked","issue":"elevated","fallback_started":true})"},
      {false, R"({"kind":"targetBlocked","issue":"elevated","fallback_started":false})"},
  };
  for (const auto& k : cases) {
    // Both rounds share one application, so the options are set anew and the requester left by the
    // first round is cleared; otherwise the second could pass or fail on old state.
    set_options({.capture_screenshot = k.capture_screenshot, .screenshot_method = core::ScreenshotMethod::Overlay});
    **h.state->overlay_requester.lock() = std::nullopt;
    editor(u"admin", true);
    auto c = capture();
    EXPECT_EQ(take(c), k.expected);
    EXPECT_EQ(overlay_requester() == c.label, k.capture_screenshot) << k.expected;
  }
}

TEST_F(CaptureFlowTest, APillReadsOnlyTextAndNeverStartsAScreenshot) {
  small_monitors();
  // Screenshots are left on and monitors exist, so nothing but the pill itself keeps the overlays
  // from starting: the same target through the shortcut reports fallback_started true.
  set_options({.screenshot_method = core::ScreenshotMethod::Overlay});
  editor(u"admin", true);
  auto blocked = pill();
  settle(1);
  EXPECT_EQ(take(blocked), R"({"kind":"targetBlocked","issue":"elevated","fallback_started":false})");
  EXPECT_EQ(overlay_requester(), std::nullopt);
  EXPECT_TRUE((**h.state->prepared_screens.lock()).empty());
}

TEST_F(CaptureFlowTest, APillsSelectedTextReplacesItsTextActionSelection) {
  editor(u"fix me");
  auto fixing = pill();
  settle(1);
  EXPECT_EQ(take(fixing), R"({"kind":"text","text":"fix me"})");
  EXPECT_EQ((**h.state->text_actions.lock()).at(fixing.label).selection_text, "fix me");
}

TEST_F(CaptureFlowTest, APillCancelledBeforePublicationGetsNothing) {
  editor(u"too late");
  auto p = pill();
  // Stop at the probe's first wait (the copy chord is out) and end the action there.
  pump([&] { return clock.waiters() > 0 && flows_started.load() == 1 && !h.os.input_log().empty(); });
  (**h.state->text_actions.lock()).at(p.label).state = core::TextActionState::Finished;
  // The probe runs on to its end with the text in hand; the finished state is what keeps it from
  // being stored, announced or copied into the action.
  settle(1);
  EXPECT_EQ(take(p), "null");
  EXPECT_TRUE(announcements().empty());
  EXPECT_EQ((**h.state->text_actions.lock()).at(p.label).selection_text, std::nullopt);
}

struct NothingCase {
  const char* name;
  core::CaptureOptions options;
  bool monitors;
  bool fail_keys;
  bool poison_pending;
  const char* expected;
  const char* record;  // the one error record of the flow, or none
};

class NothingSelected : public CaptureFlowTest, public testing::WithParamInterface<NothingCase> {};

// With no window in front there is nothing to read, so the result depends on the screenshot method
// and on which of its steps fail. Each case gives the outcome and the error record expected for
// it.
TEST_P(NothingSelected, RevealsOrStartsTheScreenshotByMethod) {
  const auto& k = GetParam();
  if (k.monitors) small_monitors();
  if (k.fail_keys) h.os.faults().fail(Op::SendInput, {.times = 100, .code = 5});
  // A poisoned slot means that the system request cannot be registered, which makes Auto turn to
  // the overlays.
  if (k.poison_pending) testing_support::poison(h.state->pending_system_screenshot);
  set_options(k.options);
  h.os.set_foreground(0);  // no target: nothing to read
  auto c = capture();
  EXPECT_EQ(take(c), k.expected);
  auto records = diagnostics.records();
  std::vector<std::string> flow_records;
  // Other parts may record the injected faults too; only records named native_capture_flow count
  // here.
  for (auto& r : records)
    if (r["fields"].contains("name") && r["fields"]["name"] == "native_capture_flow") flow_records.push_back(r["message"]);
  if (!k.record) {
    EXPECT_TRUE(flow_records.empty());
  } else {
    ASSERT_EQ(flow_records.size(), 1u);
    EXPECT_EQ(flow_records[0], k.record);
  }
  // Derived from the expected outcome: only overlayStarted leaves this window as the requester, so
  // a fallback that failed must not leave it behind.
  const bool overlays = std::string(k.expected) == R"({"kind":"overlayStarted"})";
  EXPECT_EQ(overlay_requester() == c.label, overlays);
}

// The two cases with failing system keys differ only in the monitors: with them the fallback gives
// overlayStarted, without them reveal. Both expect the same single record, so the second failure
// adds none under the flow's name.
INSTANTIATE_TEST_SUITE_P(
    CaptureFlow, NothingSelected,
    testing::Values(
        NothingCase{"screenshots_off", {.capture_screenshot = false}, true, false, false, R"({"kind":"reveal"})",
                    nullptr},
        NothingCase{"system_keys_fail", {.screenshot_method = core::ScreenshotMethod::System}, true, true, false,
                    R"({"kind":"overlayStarted"})", "system screenshot failed, falling back to overlay"},
        NothingCase{"system_keys_and_overlays_fail", {.screenshot_method = core::ScreenshotMethod::System}, false,
                    true, false, R"({"kind":"reveal"})", "system screenshot failed, falling back to overlay"},
        NothingCase{"overlay_without_a_monitor", {.screenshot_method = core::ScreenshotMethod::Overlay}, false, false,
                    false, R"({"kind":"reveal"})", "native overlay flow failed"},
        NothingCase{"auto_with_the_request_slot_poisoned", {.screenshot_method = core::ScreenshotMethod::Auto}, true,
                    false, true, R"({"kind":"overlayStarted"})",
                    "region screenshot could not be started, falling back to overlay"}),
    [](const testing::TestParamInfo<NothingCase>& info) { return std::string(info.param.name); });

TEST_F(CaptureFlowTest, CosmicStartsTheSystemRequestAndTheOverlaysFollowWithoutAKey) {
  small_monitors();
  set_options({.screenshot_method = core::ScreenshotMethod::Cosmic});
  h.os.set_foreground(0);
  auto c = capture();
  // The outcome keeps the system start that was announced, even though by the end of the flow the
  // overlays have taken the request over.
  EXPECT_EQ(take(c), R"({"kind":"systemScreenshotStarted"})");
  EXPECT_EQ(overlay_requester(), c.label);
  EXPECT_FALSE(screenshot_keys_sent());
  EXPECT_FALSE(**h.state->pending_system_screenshot.lock());  // cleared silently for the overlays
}

TEST_F(CaptureFlowTest, AnAutoRequestWhoseThreadCannotStartIsNotLeftPending) {
  small_monitors();
  set_options({.screenshot_method = core::ScreenshotMethod::Auto});
  h.os.set_foreground(0);
  // Armed last, since it strikes the next thread to be started, which has to be the one for the
  // screenshot.
  util::fail_next_thread_start("Resource temporarily unavailable");
  auto c = capture();
  EXPECT_EQ(take(c), R"({"kind":"overlayStarted"})");
  EXPECT_EQ(records_of("region screenshot could not be started, falling back to overlay").size(), 1u);
  // Left pending, the request would make the next one from any window send this window null.
  EXPECT_FALSE(**h.state->pending_system_screenshot.lock());
}

TEST_F(CaptureFlowTest, OutcomesLiveUntilTakenOrTheirWindowIsDestroyed) {
  fw::WindowConfig config;
  for (const char* label : {"chat-7", "chat-8"}) {
    config.label = label;
    ASSERT_TRUE(h.app().create_window(config));
  }
  // One label, two sequences: two outcomes.
  capture::publish_capture_outcome(h.app(), "chat-7", 1, core::outcome::Reveal{}, false);
  capture::publish_capture_outcome(h.app(), "chat-7", 2, core::outcome::Error{}, false);
  capture::publish_capture_outcome(h.app(), "chat-8", 3, core::outcome::OverlayStarted{}, false);
  EXPECT_EQ(announcements(), (std::vector<std::string>{"1", "2", "3"}));
  // Takes only sequence 2, so sequence 1 is still stored when chat-7 is destroyed and has to go
  // with it.
  EXPECT_EQ(take({"chat-7", 2}), R"({"kind":"error"})");

  ASSERT_TRUE(core::queue_hide_window(h.app(), "chat-8", false));
  ASSERT_TRUE(core::dispatch_window_action(h.app(), core::window_action::Destroy{"chat-7"}));
  pump([&] { return !h.app().window("chat-7") && clock.waiters() > 0; });
  settle();
  EXPECT_EQ((**h.state->capture_outcomes.lock()).size(), 1u);  // the hidden window's is kept
  EXPECT_EQ(take({"chat-8", 3}), R"({"kind":"overlayStarted"})");

  // A window destroyed before publication: nothing is stored and nothing is sent.
  capture::publish_capture_outcome(h.app(), "chat-7", 4, core::outcome::Text{"lost"}, false);
  // chat-8's outcome was taken just above, so an empty map means the late text for chat-7 was not
  // stored.
  EXPECT_TRUE((**h.state->capture_outcomes.lock()).empty());
  EXPECT_EQ(announcements().size(), 3u);

  // Published while the window is being destroyed, after its records were forgotten: dropped
  // once the window is gone.
  h.fake().before("destroy", [&] {
    capture::publish_capture_outcome(h.app(), "chat-8", 5, core::outcome::Text{"in between"}, false);
    // Proves that the outcome really was stored at this moment, so the empty map at the end comes
    // from clearing after the destruction and not from a refused publication.
    EXPECT_EQ((**h.state->capture_outcomes.lock()).size(), 1u);
  });
  ASSERT_TRUE(core::dispatch_window_action(h.app(), core::window_action::Destroy{"chat-8"}));
  pump([&] { return !h.app().window("chat-8") && clock.waiters() > 0; });
  settle();
  EXPECT_TRUE((**h.state->capture_outcomes.lock()).empty());
}

TEST_F(CaptureFlowTest, APoisonedOutcomeMapStillAnnouncesButTheTakeFails) {
  editor(u"poisoned");
  testing_support::poison(h.state->capture_outcomes);
  auto c = capture();
  EXPECT_EQ(announcements(), std::vector<std::string>{std::to_string(c.sequence)});
  EXPECT_EQ(take(c), "rejected: poisoned lock: another task failed inside");
}

// detect_context as a chat window calls it, the application in front of it.
struct DetectCase {
  const char* name;
  const char* args;
  int arrange;  // 0 editor "hello", 1 elevated editor, 2 Explorer with two files, 3 target closed
  const char* expected;  // the answer; "files" checks the kind and the paths only
  const char* caller;
  int records;           // timing records
  const char* level;     // of that record
  bool copies;           // the copy chord went out
};

class DetectContext : public CaptureFlowTest, public testing::WithParamInterface<DetectCase> {};

TEST_P(DetectContext, AnswersTheProbeWithOneTimingRecord) {
  const auto& k = GetParam();
  switch (k.arrange) {
    case 0: editor(u"hello"); break;
    case 1: editor(u"admin", true); break;
    case 2: in_front(h.os.add_file_manager({.selected = {u"C:\\d\\x.txt", u"C:\\d\\y.txt"}})->window()); break;
    case 3: {
      // The handle is recorded as the caller's target while the window exists and then closed, so
      // the probe meets a target that is gone.
      auto gone = editor(u"gone");
      (**h.state->window_targets.lock())[k.caller] = gone;
      h.os.close_window(gone);
      break;
    }
  }
  // The command may wait on the clock that this thread moves, so it runs on another one while this
  // one pumps.
  auto reply = std::async(std::launch::async, [&] { return text_of(h.running.call(k.caller, "detect_context", k.args)); });
  pump([&] { return reply.wait_for(0s) == std::future_status::ready; });
  auto answer = reply.get();
  if (std::string(k.expected) == "files") {
    auto json = util::parse_json(answer).value();
    EXPECT_EQ(json["kind"], "files");
    EXPECT_EQ(json["paths"], util::Json({"C:\\d\\x.txt", "C:\\d\\y.txt"}));
    EXPECT_EQ(json["ticket"].get<std::string>().size(), 32u);
  } else {
    // Compared as a prefix, so a case may give only the beginning of a longer rejection text.
    EXPECT_EQ(answer.substr(0, std::string(k.expected).size()), k.expected);
  }
  auto records = records_of("detect_context");
  ASSERT_EQ(static_cast<int>(records.size()), k.records);
  if (k.records) {
    EXPECT_EQ(records[0]["level"], k.level);
    EXPECT_EQ(records[0]["fields"]["name"], "detect_context");
  }
  bool copied = false;
  // C going down counts as the copy chord; it tells whether the probe touched the application in
  // front.
  for (const auto& e : h.os.input_log()) copied = copied || (e.vk == 'C' && !e.up);
  EXPECT_EQ(copied, k.copies);
}

// The last two cases are turned away by the argument check and the window gate and leave no timing
// record. Explorer's files and an elevated target are answered without a copy chord, and both
// switches off still leave a debug record. Compared with the capture flow, the elevated answer
// ends right after the issue, with no fallback_started.
INSTANTIATE_TEST_SUITE_P(
    CaptureFlow, DetectContext,
    testing::Values(
        DetectCase{"absent_arguments_read_text", "{}", 0, R"({"kind":"text","text":"hello"})", "chat-1", 1, "debug",
                   true},
        DetectCase{"null_means_true", R"({"useSelectedText":null,"useExplorerFiles":null})", 0,
                   R"({"kind":"text","text":"hello"})", "chat-1", 1, "debug", true},
        DetectCase{"both_off_touch_nothing", R"({"useSelectedText":false,"useExplorerFiles":false})", 0,
                   R"({"kind":"none"})", "chat-1", 1, "debug", false},
        DetectCase{"elevated_without_fallback_key", "{}", 1, R"({"kind":"targetBlocked","issue":"elevated"})",
                   "chat-1", 1, "debug", false},
        DetectCase{"explorer_files_with_a_ticket", "{}", 2, "files", "chat-1", 1, "debug", false},
        DetectCase{"a_closed_target_fails_with_the_probe_text", "{}", 3,
                   "rejected: The target window is no longer visible or usable.", "chat-1", 1, "error", false},
        DetectCase{"a_wrong_type_is_the_framework_text", R"({"useSelectedText":"yes"})", 0,
                   "rejected: invalid args `useSelectedText` for command `detect_context`", "chat-1", 0, "", false},
        DetectCase{"an_overlay_is_refused_without_a_record", "{}", 0,
                   "rejected: Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)", "overlay-1", 0, "",
                   false}),
    [](const testing::TestParamInfo<DetectCase>& info) { return std::string(info.param.name); });

}  // namespace
