/*
 * Checks how a request for a window becomes a label, a page address and up to four records kept
 * under that label, and then an Open sent to the lifecycle worker. The fixture holds the receiving
 * end of the channel, so no window is built and the tests compare the request with the records
 * left in the shared state. The later tests break this path by dropping the receiver or poisoning
 * a lock, and look at what remains. Labels come from one counter that refused opens advance too,
 * so the expected numbers depend on the order of calls within a test.
 */
#include "app/window_opener.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "app/windows_harness.hpp"
#include "input/foreground.hpp"
#include "input/hotkey_events.hpp"
#include "input/target_checks.hpp"
#include "support/poison.hpp"
#include "support/portable.hpp"
#include "support/rendezvous.hpp"
#include "util/clock.hpp"

using namespace ruva;
using core::WindowMode;
using testing_support::WindowsHarness;
namespace action = core::window_action;

namespace {

using testing_support::poison;

// The opener with the test at the worker's end of the channel, on a virtual clock.
struct Opener : testing::Test {
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  WindowsHarness h;
  util::Receiver<core::WindowAction> worker = h.connect_worker();
  // Two possible foreground windows: one of a foreign process, which is what a capture should
  // target, and one of the program's own chat windows, which a capture has to look past.
  win32::HWND editor = h.os.add_window({.process_id = testing_support::foreign_process(400), .class_name = u"Notepad"});
  win32::HWND own_chat = h.os.add_window({.process_id = 0, .class_name = u"RuvaChat"});

  input::ScopedForegroundState fresh_foreground;

  // The fixture acts as if foreground tracking were running; the capture test below depends on the
  // program knowing which window was used before its own.
  void SetUp() override { fresh_foreground.pretend_tracking(); }

  // Calls the opener directly with optional extras. The chip helper below goes through the input
  // side instead, which supplies the text action and the hotkey event itself.
  util::Result<std::string> open(WindowMode mode, std::optional<std::string> text = std::nullopt,
                                 std::optional<std::uint64_t> hotkey_event = std::nullopt,
                                 std::optional<std::uint8_t> text_action = std::nullopt) {
    return app::open_window_for_mode(h.app(), mode, std::move(text), hotkey_event, text_action);
  }
  util::Result<std::string> chip(WindowMode mode) { return input::run_chip_action(h.app(), mode); }
  // Takes one request off the channel. If it is absent or of another kind, the test is marked as
  // failed and an empty Open comes back, so the caller's comparisons fail without a crash.
  action::Open sent_open() {
    auto sent = worker.try_recv();
    EXPECT_TRUE(sent && std::holds_alternative<action::Open>(*sent));
    return sent && std::holds_alternative<action::Open>(*sent) ? std::get<action::Open>(*sent) : action::Open{};
  }
  // Which of the opener's four records hold `label`.
  std::string records_of(const std::string& label) {
    // The names are added in a fixed order, each with a trailing space, so one string comparison
    // checks all four maps; an empty string means that nothing is held.
    std::string held;
    if ((**h.state->text_actions.lock()).contains(label)) held += "text_actions ";
    if ((**h.state->window_targets.lock()).contains(label)) held += "window_targets ";
    if ((**h.state->pending_startups.lock()).contains(label)) held += "pending_startups ";
    if ((**h.state->pending_hotkey_events.lock()).contains(label)) held += "pending_hotkey_events ";
    return held;
  }
};

TEST_F(Opener, EachModeLoadsItsPageWithTheStartTime) {
  clock.set_wall(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1} + std::chrono::milliseconds(5));
  // 1 January 2026 is 1'767'225'600 seconds after the Unix epoch; in milliseconds, with the 5
  // added above, that gives this text.
  const std::string ms = "1767225600005";
  struct Case {
    WindowMode mode;
    std::string url;
  } cases[] = {
      {WindowMode::Improve, "index.html?headless=improve&startup_ms=" + ms},
      {WindowMode::Summarize, "index.html?headless=summarize&startup_ms=" + ms},
      {WindowMode::Explain, "index.html?headless=explain&startup_ms=" + ms},
      {WindowMode::Fix, "index.html?headless=fix&startup_ms=" + ms},
      {WindowMode::Capture, "index.html?capture=1&startup_ms=" + ms},
      {WindowMode::Chat, "index.html?startup_ms=" + ms},
      {WindowMode::Settings, "index.html?mode=settings&startup_ms=" + ms},
      {WindowMode::Onboarding, "index.html?mode=onboarding&startup_ms=" + ms},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(open(c.mode));
    EXPECT_EQ(sent_open().url, c.url);
  }
  // A wall clock before 1970 would give a negative number of milliseconds; the address carries 0
  // instead.
  clock.set_wall(std::chrono::sys_days{std::chrono::year{1969} / 12 / 31});
  ASSERT_TRUE(open(WindowMode::Fix));
  EXPECT_EQ(sent_open().url, "index.html?headless=fix&startup_ms=0");
}

TEST_F(Opener, LabelsCountEveryOpenAndASecondRunningTextActionIsRefused) {
  EXPECT_EQ(chip(WindowMode::Fix).value(), "chat-1");
  auto pill = sent_open();
  EXPECT_EQ(pill.hotkey_event, 1u);
  EXPECT_EQ((**h.state->text_actions.lock()).at("chat-1").kind, 3);
  using enum core::TextActionState;
  // Each of these three states counts as running and blocks another action; Finished, tried at the
  // end, does not.
  for (auto running : {Opened, Started, Inserting}) {
    (**h.state->text_actions.lock()).at("chat-1").state = running;
    EXPECT_EQ(chip(WindowMode::Improve).error(), "A text action is already running.");
  }
  EXPECT_FALSE(worker.try_recv());  // no window for a refused action
  // The three refusals took the labels chat-2 to chat-4 and must not leave a record under any of
  // them.
  EXPECT_EQ(records_of("chat-2") + records_of("chat-3") + records_of("chat-4"), "");
  EXPECT_EQ(open(WindowMode::Chat).value(), "chat-5");  // refusals used up their numbers

  (**h.state->text_actions.lock()).at("chat-1").state = core::TextActionState::Finished;
  EXPECT_EQ(chip(WindowMode::Summarize).value(), "chat-6");  // a finished action no longer blocks
}

TEST_F(Opener, OfEightConcurrentChipActionsOnePasses) {
  testing_support::Rendezvous start(8);
  // Sized before the threads start: each thread writes its own element and the vector never grows,
  // so no lock is needed.
  std::vector<util::Result<std::string>> results(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Holds the threads back until all eight have arrived, to make their calls overlap as far as
      // possible.
      start.arrive_and_wait();
      results[i] = chip(WindowMode::Explain);
    });
  for (auto& t : threads) t.join();
  int passed = 0;
  for (const auto& r : results) {
    if (r)
      ++passed;
    else
      EXPECT_EQ(r.error(), "A text action is already running.");
  }
  // Looking for a running action and recording the new one must be a single step. If they were
  // separate, two threads could both find none and both pass.
  EXPECT_EQ(passed, 1);
  EXPECT_EQ((**h.state->text_actions.lock()).size(), 1u);
}

TEST_F(Opener, RecordsTheTargetTextAndHotkeyEventAndCopiesAlwaysOnTopAtRequestTime) {
  h.os.set_foreground(editor);
  h.state->chat_always_on_top = true;
  auto label = open(WindowMode::Chat, "ask this").value();
  // Cleared before the request is read: the true below can only come from the moment of opening.
  h.state->chat_always_on_top = false;
  EXPECT_TRUE(sent_open().always_on_top);
  // No hotkey event and no text action were passed, so those two maps have no entry for the label.
  EXPECT_EQ(records_of(label), "window_targets pending_startups ");
  EXPECT_EQ((**h.state->pending_startups.lock()).at(label), "ask this");

  // A capture while our own chat window has the focus targets the window worked in before; a
  // chat window opened at that moment records the focused chat window itself.
  h.os.set_foreground(own_chat);
  auto capture = app::start_capture_flow(h.app()).value();
  // The chat opened before took no number from the hotkey sequence, so this capture is the first
  // event.
  EXPECT_EQ(sent_open().hotkey_event, 1u);
  EXPECT_EQ((**h.state->window_targets.lock()).at(capture), editor);
  EXPECT_EQ((**h.state->pending_hotkey_events.lock()).at(capture), 1u);
  auto chat = open(WindowMode::Chat).value();
  EXPECT_EQ((**h.state->window_targets.lock()).at(chat), own_chat);
  EXPECT_EQ(records_of(chat), "window_targets ");

  h.os.set_foreground(0);
  (**h.state->window_targets.lock())["chat-4"] = editor;  // left from before: no target now removes it
  // The fourth open in this test, hence the label that was planted above. With no foreground
  // window the old target has to be erased, or the new window would inherit it.
  EXPECT_EQ(open(WindowMode::Chat).value(), "chat-4");
  EXPECT_EQ(records_of("chat-4"), "");
}

TEST_F(Opener, TheCaptureTargetOfAWindowIsWhatItsOpeningRemembered) {
  h.os.set_foreground(editor);
  auto capture = app::start_capture_flow(h.app()).value();
  EXPECT_EQ(input::capture_target_of_window(h.app(), capture), editor);
  EXPECT_EQ(input::capture_target_of_window(h.app(), "chat-99"), std::nullopt);
  // A poisoned lock is answered like an unknown label, with no target, although the record was
  // there a moment ago.
  poison(h.state->window_targets);
  EXPECT_EQ(input::capture_target_of_window(h.app(), capture), std::nullopt);
}

TEST_F(Opener, AWorkerThatIsMissingOrGoneLeavesNoRecordsForTheLabel) {
  h.os.set_foreground(editor);
  { auto gone = std::move(worker); }
  // Moving the receiver into the inner block destroyed it, so sending fails only after the records
  // were made, and they have to be taken back.
  EXPECT_EQ(chip(WindowMode::Fix).error(), "Window lifecycle worker is no longer available.");
  // Text and a hotkey event are passed here so that the startup and hotkey maps are involved too,
  // next to the text action of the chip call.
  EXPECT_EQ(open(WindowMode::Chat, "text", 9).error(), "Window lifecycle worker is no longer available.");
  EXPECT_EQ(records_of("chat-1") + records_of("chat-2"), "");
  // This entry point has no error to return; an empty label stands for the failure.
  EXPECT_EQ(app::open_chat_window(h.app()), "");
  EXPECT_EQ(app::request_app_exit(h.app()).error(), "Window lifecycle worker is no longer available.");

  // connect_worker is not called for this harness. That is reported with a different message from
  // a worker that has gone.
  WindowsHarness without_worker;
  EXPECT_EQ(input::run_chip_action(without_worker.app(), WindowMode::Fix).error(),
            "Window lifecycle worker is not initialized.");
  EXPECT_EQ((**without_worker.state->text_actions.lock()).size(), 0u);  // the next pill is not blocked
}

TEST_F(Opener, PoisonedActionOrHotkeyRecordsFailTheOpenOthersAreSkipped) {
  h.os.set_foreground(editor);
  poison(h.state->window_targets);
  poison(h.state->pending_startups);
  // Losing the target or the startup text does not stop the window from opening: both locks are
  // poisoned and the label still comes back.
  EXPECT_EQ(open(WindowMode::Chat, "text").value(), "chat-1");
  // Takes the one successful request off the channel, so the last check covers just the two failed
  // opens.
  sent_open();
  poison(h.state->pending_hotkey_events);
  EXPECT_EQ(open(WindowMode::Capture, std::nullopt, 3).error(), "poisoned lock: another task failed inside");
  poison(h.state->text_actions);
  EXPECT_EQ(chip(WindowMode::Fix).error(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(worker.try_recv());
}

TEST_F(Opener, ResumeShowsALiveRememberedWindowElseOpensANewChat) {
  // Names the single request that a resume sends, so that showing an old window and opening a new
  // one can be compared as text.
  auto resumed = [&] {
    app::resume_chat_window(h.app());
    auto sent = worker.try_recv();
    if (!sent) return std::string("nothing");
    if (auto* show = std::get_if<action::Show>(&*sent)) return "show " + show->label;
    if (auto* opened = std::get_if<action::Open>(&*sent)) return "open " + opened->label;
    return std::string("other");
  };
  EXPECT_EQ(resumed(), "open chat-1");  // nothing remembered
  **h.state->last_chat_window.lock() = "chat-7";
  EXPECT_EQ(resumed(), "open chat-2");  // its window is gone
  fw::WindowConfig hidden;
  hidden.label = "chat-7";
  hidden.visible = false;
  ASSERT_TRUE(h.app().create_window(hidden));
  // Being hidden does not matter: the window exists, so it is shown again and no new label is
  // used.
  EXPECT_EQ(resumed(), "show chat-7");
}

TEST_F(Opener, ShortcutActionsGoThroughTheRegisteredOpener) {
  input::run_main_shortcut_action(h.app(), 0);  // capture
  auto capture = sent_open();
  EXPECT_TRUE(capture.url.starts_with("index.html?capture=1&"));
  EXPECT_EQ(capture.hotkey_event, 1u);
  // A capture is not a text action, so it does not block the chip that follows.
  EXPECT_EQ(chip(WindowMode::Summarize).value(), "chat-2");
  EXPECT_EQ(sent_open().hotkey_event, 2u);      // capture and chips share one sequence
  input::run_main_shortcut_action(h.app(), 2);  // blank chat
  EXPECT_TRUE(sent_open().url.starts_with("index.html?startup_ms="));
  input::run_main_shortcut_action(h.app(), 1);  // resume: nothing remembered, a new chat
  // Capture, chip and blank chat took the first three labels, so the chat that resume opens is the
  // fourth.
  EXPECT_EQ(sent_open().label, "chat-4");
}

TEST_F(Opener, TheSettingsAndOnboardingCommandsAnswerNullAndOnlyAppWindowsMayCall) {
  for (const char* command : {"open_settings_window", "open_onboarding_window"}) {
    auto reply = h.running.call("main", command, "{}");
    ASSERT_TRUE(std::holds_alternative<std::string>(reply));
    EXPECT_EQ(std::get<std::string>(reply), "null");
  }
  // The requests arrive in the order of the calls, settings first. The answer "null" does not
  // reveal the label to the page.
  EXPECT_TRUE(sent_open().url.starts_with("index.html?mode=settings&"));
  EXPECT_TRUE(sent_open().url.starts_with("index.html?mode=onboarding&"));

  auto refused = h.running.call("overlay-1", "open_settings_window", "{}");
  ASSERT_TRUE(std::holds_alternative<fw::Rejection>(refused));
  EXPECT_EQ(std::get<fw::Rejection>(refused).text,
            "Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)");
  EXPECT_FALSE(worker.try_recv());

  { auto gone = std::move(worker); }
  // The open fails as in the test of the lost worker above, but the page gets the same answer as
  // for a success.
  auto unopened = h.running.call("chat-1", "open_settings_window", "{}");
  ASSERT_TRUE(std::holds_alternative<std::string>(unopened));
  EXPECT_EQ(std::get<std::string>(unopened), "null");  // also when the window could not open
}

}  // namespace
