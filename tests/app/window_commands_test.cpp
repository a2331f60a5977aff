// The pages' window commands, the pill's feedback and fit, the chat-window settings and the
// window-event listener, with the test at the lifecycle worker's end of the channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/commands/window_commands.hpp"
#include "app/lifecycle.hpp"
#include "app/recorded_diagnostics.hpp"
#include "app/window_events.hpp"
#include "app/windows_harness.hpp"
#include "app/worker_inbox.hpp"
#include "input/foreground.hpp"
#include "input/hotkey_events.hpp"
#include "util/clock.hpp"

using namespace ruva;
using namespace std::chrono_literals;
using testing_support::WindowsHarness;

namespace {

// The signals object of a valid start, kept as raw JSON because the feedback helper splices it
// into the arguments unchanged.
constexpr const char* kBeep = R"({"soundEnabled":true,"soundStyle":"beep","soundVolume":100})";
// The tests tell the cues apart by the length of the recorded sound, so the three sizes must stay
// different: 6'218 for the start, 44 + 10'582 = 10'626 for success and 15'916 for failure.
constexpr std::size_t kStartChirpBytes = 6'218, kSuccessTonesBytes = 44 + 2 * 5'291, kFailureTonesBytes = 15'916;

// Members are built in this order and destroyed in reverse, so the virtual clock is installed
// before the harness exists and outlives it. The test holds the worker's receiving end: a command
// that answers "null" has only sent its request, and windows keep their state until perform_sent
// carries the requests out.
struct WindowCommands : testing::Test {
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  WindowsHarness h;
  util::Receiver<core::WindowAction> worker = h.connect_worker();

  input::ScopedForegroundState fresh_foreground;  // the tracker never started

  // Flattens the reply into one string so that a single comparison covers both outcomes: JSON text
  // as it is, a rejection as "error: " plus its text. A command without a result answers "null".
  std::string call(const std::string& label, const std::string& command, const std::string& args = "{}") {
    auto reply = h.running.call(label, command, args);
    if (auto* json = std::get_if<std::string>(&reply)) return *json;
    if (auto* rejection = std::get_if<fw::Rejection>(&reply)) return "error: " + rejection->text;
    return "raw";
  }
  // Empties the channel, so the next check sees only what was sent after this one. A bare call
  // serves to throw earlier requests away.
  std::vector<std::string> sent() { return testing_support::drain_sent(worker); }
  // A failed ASSERT in a helper leaves only the helper: the test is marked as failed but runs on
  // without the window.
  void window(const std::string& label, bool visible = true) {
    fw::WindowConfig config;
    config.label = label;
    config.visible = visible;
    ASSERT_TRUE(h.app().create_window(config));
  }
  // A chat window counts as a pill once its label has an entry in text_actions. The window itself
  // is created separately with window(), and a second call for the same label replaces the action.
  void pill(const std::string& label, core::TextActionState state = core::TextActionState::Opened) {
    (**h.state->text_actions.lock())[label] =
        core::TextAction{.selection_text = "selected", .kind = 1, .state = state};
  }
  // Returns a copy, so the lock is released before the caller compares anything; nullopt means
  // that the label has no action.
  std::optional<core::TextAction> action_of(const std::string& label) {
    auto actions = h.state->text_actions.lock();
    auto it = (**actions).find(label);
    if (it == (**actions).end()) return std::nullopt;
    return it->second;
  }
  // Delivers the window event as the framework does; answers whether the close was prevented.
  bool event(const std::string& label, fw::WindowEventKind kind) {
    // The handler reports through close_prevented, which is why it is read after on_window_event
    // has returned.
    fw::WindowEvent e{label, kind};
    app::on_window_event(h.app(), e);
    return *e.close_prevented;
  }
  // Sets directly what apply_chat_window_settings derives from keepRunningInTray: false there
  // means true here.
  void quit_on_last_close(bool on) { h.state->quit_on_last_chat_close = on; }

  // Hands what was sent to the worker's own steps, moving the virtual clock through its pauses.
  void perform_sent(std::vector<core::WindowAction> actions) {
    app::LifecycleQueue queue;
    // The actions are queued through the coalescing step first, so several requests for one window
    // are merged by the program's own rules before they are performed.
    for (auto& a : actions) app::coalesce_window_action(queue, std::move(a));
    std::atomic<bool> done{false};
    // Performing needs a thread of its own: its pauses wait on the virtual clock, which stands
    // still unless this thread advances it. Done on one thread, the first pause would block for
    // good.
    std::thread performer([&] {
      app::perform_pending(h.app(), queue, nullptr);
      done = true;
    });
    while (!done) {
      // Time moves only while somebody waits on the clock, one millisecond at a time; otherwise
      // the loop yields until the performer reaches its next pause or finishes.
      if (clock.waiters() > 0) clock.advance(1ms);
      else std::this_thread::yield();
    }
    // The join is still needed after done is set, because destroying a joinable std::thread
    // terminates the program.
    performer.join();
  }
  // Keeps the actions themselves, for tests that inspect their type or pass them on to
  // perform_sent; sent() yields just their text.
  std::vector<core::WindowAction> take_actions() {
    std::vector<core::WindowAction> out;
    while (auto a = worker.try_recv()) out.push_back(std::move(*a));
    return out;
  }
};

TEST_F(WindowCommands, EachCommandBecomesItsRequestToTheWorker) {
  window("chat-1");
  window("chat-2", false);
  window("chat-3", false);
  pill("chat-3");
  window("overlay-1");

  // With the quit flag clear, hiding a chat window carries the "(keep)" mark, while the same
  // command from "main" is a plain hide.
  EXPECT_EQ(call("chat-1", "hide_chat_window"), "null");
  EXPECT_EQ(call("main", "hide_chat_window"), "null");
  EXPECT_EQ(call("chat-1", "show_chat_window"), "null");
  EXPECT_EQ(call("chat-1", "minimize_chat_window"), "null");
  EXPECT_EQ(sent(), (std::vector<std::string>{"hide chat-1 (keep)", "hide main", "show chat-1", "minimize chat-1"}));

  // Hidden chat windows and pills go too; the caller, "main" and the overlays stay.
  EXPECT_EQ(call("chat-2", "close_other_chat_windows"), "null");
  EXPECT_EQ(sent(), (std::vector<std::string>{"destroy chat-1", "destroy chat-3"}));
  // Nothing performed the two destroy requests above, so chat-1 and chat-3 still exist and are
  // named again. This time chat-2 goes as well, since it is no longer the caller.
  EXPECT_EQ(call("main", "close_other_chat_windows"), "null");
  EXPECT_EQ(sent(), (std::vector<std::string>{"destroy chat-1", "destroy chat-2", "destroy chat-3"}));

  // Discarding the last chat window never ends the program.
  quit_on_last_close(true);
  // chat-1 is the only visible chat window at this point. Hiding it under the same flag would send
  // "exit", as the closing test below shows; discarding sends a destroy instead.
  EXPECT_EQ(call("chat-1", "discard_chat_window"), "null");
  EXPECT_EQ(sent(), std::vector<std::string>{"destroy chat-1"});

  // The gate refuses by the caller's label, and a refused command must leave nothing in the
  // channel.
  EXPECT_EQ(call("overlay-1", "show_chat_window"),
            "error: Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)");
  EXPECT_EQ(sent(), std::vector<std::string>{});
}

TEST_F(WindowCommands, CompletionNotifiesOnlyWithVisibleTitleAndTextUntrimmedAndAlwaysDestroys) {
  struct Case {
    const char* args;
    bool notifies;
  } cases[] = {
      {R"({"notificationTitle":" Done ","notificationText":"\tText inserted "})", true},
      {R"({"notificationTitle":"Done"})", false},
      {R"({"notificationTitle":"Done","notificationText":" \u00a0\n"})", false},
      {R"({"notificationTitle":"","notificationText":"Text"})", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    // The harness keeps notifications across the loop, so each case is measured against the count
    // before its call.
    auto before = h.fake().notifications().size();
    // No window chat-4 was created here: the request is built from the caller's label, and the
    // destroy is sent whether or not there is a notice.
    EXPECT_EQ(call("chat-4", "headless_complete", c.args), "null") << c.args;
    EXPECT_EQ(sent(), std::vector<std::string>{"destroy chat-4"}) << c.args;
    EXPECT_EQ(h.fake().notifications().size(), before + (c.notifies ? 1 : 0)) << c.args;
  }
  ASSERT_EQ(h.fake().notifications().size(), 1u);
  // The blank check must not alter what is shown: the outer spaces and the tab arrive as they were
  // sent.
  EXPECT_EQ(h.fake().notifications()[0].title, " Done ");
  EXPECT_EQ(h.fake().notifications()[0].body, "\tText inserted ");
}

TEST_F(WindowCommands, FeedbackMovesTheTextActionShowsOrHidesThePillAndPlaysItsCue) {
  // Builds the arguments by hand so that signals can be left out altogether when null, which is a
  // different input from an empty object.
  auto feedback = [&](const std::string& label, const std::string& kind, const char* signals = nullptr) {
    std::string args = R"({"feedback":")" + kind + "\"";
    if (signals) args += std::string(R"(,"signals":)") + signals;
    return call(label, "headless_feedback", args + "}");
  };
  window("chat-1", false);
  pill("chat-1");
  // A start without sound settings is refused before anything changes: the action stays Opened and
  // the pill is not shown, so the page can try again.
  EXPECT_EQ(feedback("chat-1", "started"), "error: Audio settings are required before starting.");
  EXPECT_EQ(action_of("chat-1")->state, core::TextActionState::Opened);
  EXPECT_EQ(sent(), std::vector<std::string>{});

  EXPECT_EQ(feedback("chat-1", "started", kBeep), "null");
  EXPECT_EQ(action_of("chat-1")->state, core::TextActionState::Started);
  EXPECT_EQ(sent(), std::vector<std::string>{"show chat-1"});
  // The cue is played on another thread, so the test waits until the recorded number of sounds is
  // reached before looking at the last one.
  EXPECT_EQ(h.os.wait_for_played_sounds(1).back().bytes.size(), kStartChirpBytes);  // cue 0

  EXPECT_EQ(feedback("chat-1", "started", kBeep), "null");  // a repeated start is ignored
  EXPECT_EQ(sent(), std::vector<std::string>{});

  // Later steps play with the settings stored at the start, whatever they send.
  EXPECT_EQ(feedback("chat-1", "inserted", R"({"soundEnabled":false,"soundStyle":"beep","soundVolume":1})"), "null");
  EXPECT_EQ(action_of("chat-1")->state, core::TextActionState::Finished);
  // A finished action gives up its selected text, although its entry remains in the map.
  EXPECT_EQ(action_of("chat-1")->selection_text, std::nullopt);
  EXPECT_EQ(sent(), std::vector<std::string>{"hide chat-1"});
  EXPECT_EQ(h.os.wait_for_played_sounds(2).back().bytes.size(), kSuccessTonesBytes);  // cue 2

  EXPECT_EQ(feedback("chat-1", "failed"), "null");  // after "inserted": ignored
  EXPECT_EQ(sent(), std::vector<std::string>{});
  EXPECT_EQ(feedback("chat-1", "hide"), "null");  // in any state, and silent
  EXPECT_EQ(sent(), std::vector<std::string>{"hide chat-1"});

  window("chat-2", false);
  pill("chat-2");
  // Hiding does not end the action: the "cancelled" that follows is still accepted and shows the
  // pill again.
  EXPECT_EQ(feedback("chat-2", "hide"), "null");
  EXPECT_EQ(feedback("chat-2", "cancelled"), "null");  // no settings were stored: no sound
  EXPECT_EQ(sent(), (std::vector<std::string>{"hide chat-2", "show chat-2"}));

  window("chat-3", false);
  pill("chat-3");
  // Here the pill is shown twice, at the start and again for the failure, whereas "inserted" above
  // hid it.
  EXPECT_EQ(feedback("chat-3", "started", kBeep), "null");
  EXPECT_EQ(feedback("chat-3", "failed"), "null");
  EXPECT_EQ(sent(), (std::vector<std::string>{"show chat-3", "show chat-3"}));
  // Two sounds come from chat-1 and two from chat-3; the refused, repeated, ignored, hide and
  // cancelled steps add none.
  auto played = h.os.wait_for_played_sounds(4);
  std::vector<std::size_t> sizes;
  for (const auto& sound : played) sizes.push_back(sound.bytes.size());
  // The first two sounds have a known order because the test waited for each of them. Sorting the
  // rest puts 6'218 before 15'916, whichever thread was faster.
  std::sort(sizes.begin() + 2, sizes.end());  // two threads: either may play first
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kStartChirpBytes, kSuccessTonesBytes, kStartChirpBytes,
                                             kFailureTonesBytes}));  // cue 3
  EXPECT_TRUE(h.fake().notifications().empty());

  // An ordinary chat window has no text action, so even "hide", which a pill may send in any
  // state, is an error here.
  window("chat-5");
  EXPECT_EQ(feedback("chat-5", "hide"), "error: This window does not own a text action.");
}

TEST_F(WindowCommands, FeedbackArgumentsAreReadBeforeTheGateAndAFailedSoundIsANotice) {
  // The caller is an overlay that the gate would refuse, yet the answer is about the argument, so
  // parsing comes first. With a valid "hide" the same caller gets the gate's refusal further down.
  EXPECT_EQ(call("overlay-1", "headless_feedback", R"({"feedback":"done"})"),
            "error: invalid args `feedback` for command `headless_feedback`: unknown variant `done`, expected one "
            "of `started`, `inserted`, `failed`, `cancelled`, `hide`");
  // The signals may be left out as a whole, but once given they must be complete. The test
  // compares just the beginning of the message, which names the argument at fault.
  auto without_volume = call("chat-1", "headless_feedback",
                             R"({"feedback":"started","signals":{"soundEnabled":true,"soundStyle":"beep"}})");
  EXPECT_TRUE(without_volume.starts_with("error: invalid args `signals` for command `headless_feedback`: "))
      << without_volume;
  EXPECT_NE(call("chat-1", "headless_feedback",
                 R"({"feedback":"started","signals":{"soundEnabled":true,"soundStyle":"beep","soundVolume":256}})"),
            "null");
  EXPECT_EQ(call("overlay-1", "headless_feedback", R"({"feedback":"hide"})"),
            "error: Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)");

  window("chat-1", false);
  pill("chat-1");
  // The style name is case sensitive, and "Beep" passes the argument parsing. The start therefore
  // succeeds and shows the pill; the unknown style surfaces only as a notification.
  EXPECT_EQ(call("chat-1", "headless_feedback",
                 R"({"feedback":"started","signals":{"soundEnabled":true,"soundStyle":"Beep","soundVolume":80}})"),
            "null");
  EXPECT_EQ(sent(), std::vector<std::string>{"show chat-1"});
  ASSERT_EQ(h.fake().notifications().size(), 1u);
  EXPECT_EQ(h.fake().notifications()[0].title, "Ruva DI · Audio");
  EXPECT_EQ(h.fake().notifications()[0].body, "Unknown sound style.");
}

TEST(PillFit, WidthIsRoundedUpIntoItsRangeAndThePositionCentredInWholePixels) {
  const double inf = std::numeric_limits<double>::infinity();
  // The range is 96 to 320. Fractions go up, so 200.2 becomes 201; 50 is raised to 96 and 500 cut
  // to 320. Anything not finite gives 320, even minus infinity, which a plain clamp would turn
  // into 96.
  for (auto [in, out] : std::initializer_list<std::pair<double, double>>{
           {500, 320}, {50, 96}, {200.2, 201}, {320, 320}, {95.1, 96}, {std::nan(""), 320}, {inf, 320}, {-inf, 320}})
    EXPECT_EQ(app::pill_fit_width(in), out) << in;

  // Varies just the left edge and width of the monitor's second rectangle, its scale and the
  // pill's width; the first rectangle stays empty, so the position cannot come from it.
  auto at = [](double x, double width, double scale, double pill) {
    return app::pill_fit_position(fw::Monitor{std::nullopt, {}, scale, {x, 0, width, 1040}}, pill);
  };
  // The pill's 320 are scaled to 320 * 1.25 = 400 physical pixels, which leaves (1920 - 400) / 2 =
  // 760 on its left.
  auto p = at(0, 1920, 1.25, 320);
  EXPECT_EQ(std::pair(p.x, p.y), std::pair(760.0, 15.0));
  EXPECT_EQ(at(0, 1921, 1.0, 400).x, 761);         // 760.5: halves away from zero
  // The monitor's own left edge is added before rounding: -1921 + 760.5 = -1160.5, which goes away
  // from zero to -1161.
  EXPECT_EQ(at(-1921, 1921, 1.0, 400).x, -1161);   // -1160.5
  // 97 * 1.5 = 145.5 is rounded up to 146 before centring, and (1920 - 146) / 2 = 887.
  EXPECT_EQ(at(0, 1920, 1.5, 97).x, 887);          // ⌈145.5⌉ physical pixels wide
  EXPECT_EQ(at(std::nan(""), 1920, 1, 320).x, 0);  // not a number
  // Positions beyond 32 bits stop at the nearest limit. Converting such a double to an integer
  // unchecked would be undefined behaviour in C++.
  EXPECT_EQ(at(1e12, 1920, 1, 320).x, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(at(-1e12, 1920, 1, 320).x, std::numeric_limits<std::int32_t>::min());
}

TEST_F(WindowCommands, PillFitSizesAndPlacesThePillOnItsMonitorOrAnswersTheFirstFailure) {
  fw::Monitor monitor{"one", {0, 0, 1920, 1080}, 1.25, {0, 0, 1920, 1040}};
  h.fake().set_monitors({monitor});
  window("chat-1", false);
  pill("chat-1");
  // The fake has already logged operations for creating the window, so the comparison below starts
  // at this mark.
  auto mark = h.fake().operations().size();
  EXPECT_EQ(call("chat-1", "headless_pill_fit", R"({"width":320})"), "null");
  auto ops = h.fake().operations();
  // The size is set before the position, both in physical pixels: 320 * 1.25 = 400 wide, 57.5
  // high, which is 46 before scaling, and (1920 - 400) / 2 = 760 from the left.
  EXPECT_EQ(std::vector<std::string>(ops.begin() + static_cast<std::ptrdiff_t>(mark), ops.end()),
            (std::vector<std::string>{"size chat-1 400 57.5", "position chat-1 760 15"}));

  h.fake().fail("size", "cannot size");
  EXPECT_EQ(call("chat-1", "headless_pill_fit", R"({"width":200})"), "error: cannot size");
  // rfind with position 0 matches only at the start of the text, so this says that the last
  // operation is not a "position".
  EXPECT_NE(h.fake().operations().back().rfind("position", 0), 0u);  // nothing after the failure

  h.fake().set_monitors({});
  EXPECT_EQ(call("chat-1", "headless_pill_fit", R"({"width":200})"), "error: The target monitor is unavailable.");
  // There is still no monitor, but the answer is about the text action: ownership is checked
  // before the monitor is looked up.
  window("chat-2");
  EXPECT_EQ(call("chat-2", "headless_pill_fit", R"({"width":200})"), "error: This window does not own a text action.");
}

TEST_F(WindowCommands, ClosingHidesMainAndChatWindowsOrEndsTheProgramWithTheLastVisibleChat) {
  window("chat-1");
  window("overlay-1");
  // A prevented close keeps the window alive, and the request to the worker hides it instead.
  EXPECT_TRUE(event("main", fw::WindowEventKind::CloseRequested));
  EXPECT_EQ(sent(), std::vector<std::string>{"hide main"});
  // An overlay is left to the framework: its close goes through and the worker hears nothing.
  EXPECT_FALSE(event("overlay-1", fw::WindowEventKind::CloseRequested));
  EXPECT_EQ(sent(), std::vector<std::string>{});

  EXPECT_TRUE(event("chat-1", fw::WindowEventKind::CloseRequested));  // flag clear: kept for resume
  EXPECT_EQ(sent(), std::vector<std::string>{"hide chat-1 (keep)"});

  quit_on_last_close(true);
  window("chat-2", false);  // hidden chat windows and hidden pills do not count
  window("chat-3", false);
  pill("chat-3");
  // chat-1 is the last visible chat window, so its close is let through and the program is asked
  // to end. The page's own hide command follows the same rule two lines further on.
  EXPECT_FALSE(event("chat-1", fw::WindowEventKind::CloseRequested));
  EXPECT_EQ(sent(), std::vector<std::string>{"exit"});
  EXPECT_EQ(call("chat-1", "hide_chat_window"), "null");
  EXPECT_EQ(sent(), std::vector<std::string>{"exit"});

  window("chat-4");  // a second visible chat window: only hidden
  // With chat-4 visible too, neither way of closing ends the program, although the flag is set.
  // chat-1 is still visible because its earlier hide was never performed.
  EXPECT_TRUE(event("chat-1", fw::WindowEventKind::CloseRequested));
  EXPECT_EQ(call("chat-1", "hide_chat_window"), "null");
  EXPECT_EQ(sent(), (std::vector<std::string>{"hide chat-1 (keep)", "hide chat-1 (keep)"}));
}

TEST_F(WindowCommands, WithTheFlagClearASecondHiddenChatWindowReplacesTheFirst) {
  window("chat-1");
  window("chat-2");
  EXPECT_TRUE(event("chat-1", fw::WindowEventKind::CloseRequested));
  // The first hide has to be performed before the second is requested, otherwise no hidden window
  // would be there to replace.
  perform_sent(take_actions());
  EXPECT_EQ(call("chat-2", "hide_chat_window"), "null");
  perform_sent(take_actions());
  EXPECT_FALSE(h.app().window("chat-1"));
  ASSERT_TRUE(h.app().window("chat-2"));
  EXPECT_FALSE(h.app().window("chat-2")->visible);
  // The remembered label must follow the replacement, since resuming looks up this window; chat-1
  // is gone by now.
  EXPECT_EQ(**h.state->last_chat_window.lock(), "chat-2");
}

TEST_F(WindowCommands, AClosedOrHiddenPillIsDestroyedSoItsTextActionEndsAndResumeNeverShowsIt) {
  window("chat-1");
  window("chat-7");
  pill("chat-7", core::TextActionState::Started);
  // The close is prevented for a pill as well, but the worker gets a Destroy where an ordinary
  // chat window would get a hide that keeps it.
  EXPECT_TRUE(event("chat-7", fw::WindowEventKind::CloseRequested));
  EXPECT_EQ(call("chat-7", "hide_chat_window"), "null");
  auto actions = take_actions();
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<core::window_action::Destroy>(actions[0]));
  // Both requests name chat-7, so this also covers a pill that is closed and hidden before the
  // worker gets to either.
  perform_sent(std::move(actions));
  EXPECT_FALSE(h.app().window("chat-7"));
  EXPECT_EQ(action_of("chat-7"), std::nullopt);

  EXPECT_TRUE(input::run_chip_action(h.app(), core::WindowMode::Fix));  // no running action left
  **h.state->last_chat_window.lock() = std::nullopt;
  // Drops the Open that the chip action above has just sent; otherwise the resume below would
  // appear to send two requests.
  sent();
  app::resume_chat_window(h.app());
  auto resumed = sent();
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_TRUE(resumed[0].starts_with("open ")) << resumed[0];

  // With the quit rule the last visible window still ends the program, pill or not.
  quit_on_last_close(true);
  window("chat-9");
  pill("chat-9");
  // chat-1 is hidden directly, without the worker, to make chat-9 the last visible chat window.
  ASSERT_TRUE(h.app().hide_window("chat-1"));
  EXPECT_FALSE(event("chat-9", fw::WindowEventKind::CloseRequested));
  EXPECT_EQ(sent(), std::vector<std::string>{"exit"});
}

// A window whose page the backend gave up shows nothing for good: the user gets the notice of a
// window that could not open, and the window goes (a pill with its text action), so the next
// press opens a new one. The controller window's page is the program's: without it the program
// ends, says so, and reports the failure in its exit code.
TEST_F(WindowCommands, AWindowWhosePageWasGivenUpIsNoticedRecordedAndGoesAndMainsEndsTheProgram) {
  struct Case {
    const char* label;
    bool is_pill;
    const char* notice;
    const char* sent;
  };
  constexpr const char* kCouldNotOpen = "Ruva DI could not open. Please press the shortcut again.";
  for (const auto& c : {Case{"chat-1", false, kCouldNotOpen, "destroy"}, Case{"chat-7", true, kCouldNotOpen, "destroy"},
                        Case{"overlay-1", false, kCouldNotOpen, "destroy"},
                        Case{"main", false, "Ruva DI stopped because its window could not load. Please start it again.",
                             "exit"}}) {
    SCOPED_TRACE(c.label);
    // Creates the window only if the harness does not have it yet, so one loop serves "main" and
    // the others alike.
    if (!h.app().window(c.label)) window(c.label, false);
    if (c.is_pill) pill(c.label, core::TextActionState::Started);
    // Lives for one round of the loop, so that the single record expected below belongs to this
    // label.
    testing_support::RecordedDiagnostics diagnostics;
    auto notices = h.fake().notifications().size();

    app::on_page_lost(h.app(), c.label);

    auto records = diagnostics.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["level"], "error");
    // Comparing the whole JSON text also pins down that the record carries nothing besides the
    // event and the label.
    EXPECT_EQ(util::to_json_text(records[0]["fields"]), std::string(R"({"event":"page-lost","label":")") + c.label + "\"}");
    ASSERT_EQ(h.fake().notifications().size(), notices + 1);
    EXPECT_EQ(h.fake().notifications().back().body, c.notice);
    auto actions = take_actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(core::window_action_name(actions[0]), std::string(c.sent));
    if (auto* exit = std::get_if<core::window_action::Exit>(&actions[0])) {
      EXPECT_EQ(exit->code, 1);
      continue;  // performing it would end this test's program
    }
    // Sending the Destroy is not enough for the checks below: the window and a pill's action
    // disappear only when the request is performed.
    perform_sent(std::move(actions));
    EXPECT_FALSE(h.app().window(c.label));
    if (c.is_pill) {
      EXPECT_EQ(action_of(c.label), std::nullopt);
    }
  }
  EXPECT_TRUE(input::run_chip_action(h.app(), core::WindowMode::Fix));  // no running action left
}

TEST_F(WindowCommands, FocusEmitsTheCapabilitiesAndMarksOnlyChatWindowsAndAGoneRecorderEndsItsRecording) {
  window("chat-2");
  window("overlay-1");
  h.running.listen("main", "platform-capabilities-changed");
  // Focus on an overlay announces the capabilities to the listening page but must not become the
  // chat window that resume returns to.
  event("overlay-1", fw::WindowEventKind::Focused);
  auto events = h.running.events_of("main");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "platform-capabilities-changed");
  EXPECT_EQ(**h.state->last_chat_window.lock(), std::nullopt);
  event("chat-2", fw::WindowEventKind::Focused);
  EXPECT_EQ(**h.state->last_chat_window.lock(), "chat-2");
  // The harness's event list grows over the test: one event from the overlay's focus and one from
  // chat-2's.
  EXPECT_EQ(h.running.events_of("main").size(), 2u);

  **h.state->shortcut_recording_owner.lock() = core::ShortcutRecordingOwner{"chat-2", "s1"};
  // Another window's end and the owner's own focus leave the recording alone; it ends only with
  // the window that owns it.
  event("chat-3", fw::WindowEventKind::Destroyed);
  event("chat-2", fw::WindowEventKind::Focused);
  EXPECT_TRUE((**h.state->shortcut_recording_owner.lock()).has_value());
  event("chat-2", fw::WindowEventKind::Destroyed);
  EXPECT_FALSE((**h.state->shortcut_recording_owner.lock()).has_value());
  **h.state->shortcut_recording_owner.lock() = core::ShortcutRecordingOwner{"chat-2", "s2"};
  // A close request ends the recording too, although this window is merely asked to hide and is
  // not destroyed.
  event("chat-2", fw::WindowEventKind::CloseRequested);
  EXPECT_FALSE((**h.state->shortcut_recording_owner.lock()).has_value());
}

TEST_F(WindowCommands, AlwaysOnTopReachesEveryChatWindowButNeverTakesThePillOffTheTop) {
  window("chat-1");
  window("chat-2");
  window("chat-3", false);
  window("overlay-1");
  auto on_top = [&](const std::string& label) { return h.app().window(label)->always_on_top; };
  EXPECT_EQ(call("main", "apply_chat_window_settings", R"({"settings":{"alwaysOnTop":true}})"), "null");
  for (auto label : {"chat-1", "chat-2", "chat-3"}) EXPECT_TRUE(on_top(label)) << label;
  EXPECT_FALSE(on_top("main"));
  EXPECT_FALSE(on_top("overlay-1"));
  // The flag is kept besides being applied to the open windows, because the opener copies it into
  // windows requested later.
  EXPECT_TRUE(h.state->chat_always_on_top);
  EXPECT_FALSE(h.state->quit_on_last_chat_close);

  // The page's own command moves only the calling window, so chat-2 stays on top, but it changes
  // the shared flag as well.
  EXPECT_EQ(call("chat-1", "set_always_on_top", R"({"value":false})"), "null");
  EXPECT_FALSE(on_top("chat-1"));
  EXPECT_TRUE(on_top("chat-2"));
  EXPECT_FALSE(h.state->chat_always_on_top);

  // chat-3 becomes a pill while it is still on top from the first call, so the two attempts below
  // would show if either took it down.
  pill("chat-3");
  EXPECT_EQ(call("main", "apply_chat_window_settings", R"({"settings":{"alwaysOnTop":false}})"), "null");
  EXPECT_FALSE(on_top("chat-2"));
  EXPECT_TRUE(on_top("chat-3"));  // the pill stays above the application it writes into
  EXPECT_EQ(call("chat-3", "set_always_on_top", R"({"value":false})"), "null");
  EXPECT_TRUE(on_top("chat-3"));

  // Settings of the wrong shape or type are not an error. They count as absent, which means not on
  // top and keep running, so both flags end up false.
  for (auto settings : {R"({"alwaysOnTop":"true","keepRunningInTray":"no"})", R"({"alwaysOnTop":1})",
                        R"([{"alwaysOnTop":true}])", R"("alwaysOnTop")", "null"}) {
    EXPECT_EQ(call("main", "apply_chat_window_settings", std::string(R"({"settings":)") + settings + "}"), "null");
    EXPECT_FALSE(on_top("chat-2")) << settings;
    EXPECT_FALSE(h.state->chat_always_on_top) << settings;
    EXPECT_FALSE(h.state->quit_on_last_chat_close) << settings;
  }
  // Leaving the program running is the default, so only an explicit false sets the quit flag, and
  // a later true clears it again.
  EXPECT_EQ(call("main", "apply_chat_window_settings", R"({"settings":{"keepRunningInTray":false}})"), "null");
  EXPECT_TRUE(h.state->quit_on_last_chat_close);
  EXPECT_FALSE(h.state->chat_always_on_top);
  EXPECT_EQ(call("main", "apply_chat_window_settings", R"({"settings":{"keepRunningInTray":true}})"), "null");
  EXPECT_FALSE(h.state->quit_on_last_chat_close);
  // Unlike the settings object, this single argument is parsed strictly, and a string is refused.
  EXPECT_EQ(call("main", "set_always_on_top", R"({"value":"yes"})"),
            "error: invalid args `value` for command `set_always_on_top`: invalid type: string \"yes\", expected a "
            "boolean");
}

}  // namespace
