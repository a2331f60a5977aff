/*
 * Tests the path of a window action: coalesced into a queue, performed against a fake window
 * backend, and drained by a worker thread. The first tests call the coalescing function directly
 * on a queue. The fixture tests perform single actions or whole queues on a virtual clock, then
 * compare the backend's recorded operations, the shared app state and the diagnostics records. The
 * last part runs the real worker thread, so those tests first wait until it is parked on the clock
 * or the channel and then advance time. Operations are compared from a mark onwards, which keeps a
 * test's own window set-up out of its expectations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "app/lifecycle.hpp"
#include "app/recorded_diagnostics.hpp"
#include "app/windows_harness.hpp"
#include "fw/fake_app.hpp"
#include "input/hotkey_events.hpp"
#include "sessions/later_writes.hpp"
#include "util/clock.hpp"
#include "util/thread.hpp"

using namespace ruva;
using namespace std::chrono_literals;
using app::LabelState;
using testing_support::WindowsHarness;
namespace action = core::window_action;

namespace {

// Gives an action as its name and label, such as "minimize chat-1" or, for an exit, "exit app".
// The tests compare these strings, so other fields, such as the flag of a hide, don't take part in
// a comparison.
std::string describe(const core::WindowAction& a) {
  return std::string(core::window_action_name(a)) + " " + core::window_action_label(a);
}

std::vector<std::string> describe(const std::deque<core::WindowAction>& pending) {
  std::vector<std::string> names;
  for (const auto& a : pending) names.push_back(describe(a));
  return names;
}

// One cell per action and label state (and a label without state), as the coalescing rules
// have them. A queued "minimize chat-1" shows a purge; "hide chat-9" is another window's.
TEST(Coalescing, EachActionInEachLabelStateIsDroppedAppendedOrReplacesTheLabelsQueue) {
  // The sets hold LabelState values as integers. A state in `dropped` leaves queue and state
  // alone, one in `appended` adds the action at the end, and one in `purged` first removes what is
  // queued for the same label. `absent_purges` picks between purging and appending for a label
  // without a state, and `after` is the state expected unless the action was dropped.
  struct Row {
    core::WindowAction action;
    std::set<int> dropped, appended, purged;
    bool absent_purges;
    LabelState after;
  } rows[] = {
      {action::Hide{"chat-1", true}, {2, 3, 7, 8}, {0, 1, 6}, {4, 5}, false, LabelState::HidePending},
      {action::Show{"chat-1"}, {4, 7, 8}, {0, 1, 3, 6}, {2, 5}, false, LabelState::ShowPending},
      {action::Minimize{"chat-1"}, {2, 3, 5, 7, 8}, {0, 1, 6}, {4}, false, LabelState::MinimizePending},
      {action::Destroy{"chat-1"}, {7, 8}, {}, {0, 1, 2, 3, 4, 5, 6}, true, LabelState::DestroyPending},
      {action::Open{std::nullopt, "chat-1", "index.html", false}, {}, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, true,
       LabelState::OpenPending},
      {action::OpenOverlay{"chat-1", "1", 0, 0, 10, 10}, {}, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, true,
       LabelState::OpenPending},
  };
  for (const auto& row : rows) {
    std::string name = describe(row.action);
    for (int s = -1; s <= 8; ++s) {  // -1: the label has no state
      app::LifecycleQueue q;
      // The queue gets the same two entries whatever the state, so a purge can be seen even in
      // states that would not normally have a minimize waiting.
      q.pending = {action::Minimize{"chat-1"}, action::Hide{"chat-9", false}};
      if (s >= 0) q.label_states["chat-1"] = static_cast<LabelState>(s);
      app::coalesce_window_action(q, row.action);

      bool purge = s < 0 ? row.absent_purges : row.purged.contains(s);
      bool append = s < 0 ? !row.absent_purges : row.appended.contains(s);
      // Checks the table itself: a state must stand in exactly one of the three sets, so a state
      // left out or listed twice fails here and not as a puzzling queue mismatch. Without a state,
      // append is the negation of purge and the sum is 1.
      ASSERT_EQ(int(purge) + int(append) + int(s >= 0 && row.dropped.contains(s)), 1) << "table row " << name;
      // Starts from the appended result and takes away what the other two outcomes lack. Hide in
      // state 4 purges, leaving "hide chat-9", "hide chat-1"; in state 2 it is dropped, leaving
      // "minimize chat-1", "hide chat-9".
      std::vector<std::string> expected = {"minimize chat-1", "hide chat-9", name};
      if (purge) expected.erase(expected.begin());
      if (!purge && !append) expected.pop_back();
      EXPECT_EQ(describe(q.pending), expected) << name << " in state " << s;
      auto state = q.label_states.find("chat-1");
      if (purge || append) {
        ASSERT_NE(state, q.label_states.end());
        EXPECT_EQ(state->second, row.after) << name << " in state " << s;
      } else {
        // A label without a state is either purged or appended, so this branch runs with an entry
        // that was set above, and a drop must leave it as it was.
        EXPECT_EQ(state->second, static_cast<LabelState>(s)) << name << " dropped in state " << s;
      }
    }
  }
}

TEST(Coalescing, ExitDropsWhatIsQueuedAndEverythingAfterIt) {
  app::LifecycleQueue q;
  app::coalesce_window_action(q, action::Show{"chat-1"});
  app::coalesce_window_action(q, action::Destroy{"chat-2"});
  app::coalesce_window_action(q, action::Exit{});
  app::coalesce_window_action(q, action::Open{std::nullopt, "chat-3", "index.html", false});
  app::coalesce_window_action(q, action::Exit{});
  // One exit remains of five requests: it replaced the show and the destroy queued before it, and
  // the open and the second exit after it added nothing.
  EXPECT_EQ(describe(q.pending), std::vector<std::string>{"exit app"});
  // The refused open must not leave a label state behind either.
  EXPECT_FALSE(q.label_states.contains("chat-3"));
}

struct FlowCall {
  std::string label;
  std::uint64_t sequence;
  core::CaptureOptions options;
  std::uint8_t kind;
};

// The worker's steps on a virtual clock, the test standing in for the capture flow.
struct Lifecycle : testing::Test {
  // Must be declared before `use_clock`, which is built from it: members are built in this order
  // and destroyed in reverse, so the clock outlives the scope that refers to it.
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  testing_support::RecordedDiagnostics diagnostics;
  WindowsHarness h;
  std::mutex flows_mutex;
  std::vector<FlowCall> flows;
  // Records the call and does nothing else. It can run on another thread than the test's, so
  // `flows` is written and read under `flows_mutex`.
  app::CaptureFlow flow = [this](fw::App&, const core::Label& label, std::uint64_t sequence,
                                 core::CaptureOptions options, std::uint8_t kind) {
    std::lock_guard g(flows_mutex);
    flows.push_back({label, sequence, options, kind});
  };
  // Index into the backend's operations from which `ops()` reports. Tests move it forward to look
  // at the next step alone.
  std::size_t mark = 0;

  // Leaves out whatever the harness did to the backend while it was being built.
  void SetUp() override { mark = h.fake().operations().size(); }

  // Runs `work` on a thread of its own, moving the clock on while it waits (the worker's pauses).
  template <class F>
  void on_virtual_time(F work) {
    // Set by the worker as its last step and polled here. The clock moves in steps of 1 ms and
    // just while something waits on it, so work that doesn't pause takes no virtual time. The join
    // comes before the return because `work` refers to the caller's locals.
    std::atomic<bool> done{false};
    std::thread worker([&] {
      work();
      done = true;
    });
    while (!done) {
      if (clock.waiters() > 0) clock.advance(1ms);
      else std::this_thread::yield();
    }
    worker.join();
  }
  util::Result<std::optional<core::WindowAction>> perform(core::WindowAction a) {
    // Written on the worker's thread and read after `on_virtual_time` has joined it, so it needs
    // no lock.
    util::Result<std::optional<core::WindowAction>> outcome;
    on_virtual_time([&] { outcome = app::perform_window_action(h.app(), a, flow); });
    return outcome;
  }
  void open_window(const std::string& label, bool visible = true) {
    fw::WindowConfig config;
    config.label = label;
    config.visible = visible;
    ASSERT_TRUE(h.app().create_window(config));
    // Skips the create just made, so `ops()` is empty again when the test goes on.
    mark = h.fake().operations().size();
  }
  std::vector<std::string> ops() {
    // The mark is capped at the list's size, which gives an empty result and not an invalid range
    // should the list be shorter than the mark.
    auto all = h.fake().operations();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
  }
  // Registers the label as a text action, which is what makes it a pill for the code under test.
  // No window is created here; tests that need one call `open_window` as well.
  void pill(const std::string& label, core::TextActionState state = core::TextActionState::Opened) {
    (**h.state->text_actions.lock())[label] = core::TextAction{.kind = 2, .state = state};
  }
  // Returns a copy. The temporary from `lock()` lives until the end of the full expression, so the
  // copy is made before it goes.
  std::optional<core::Label> last_chat() { return **h.state->last_chat_window.lock(); }
  std::optional<core::Label> awaiting() { return **h.state->awaiting_focus_window.lock(); }
  // How many of the opener's records hold `label`.
  std::size_t records_of_label(const std::string& label) {
    // Sums over the four maps, so 0 means that none of them still knows the label.
    return (**h.state->text_actions.lock()).count(label) + (**h.state->window_targets.lock()).count(label) +
           (**h.state->pending_hotkey_events.lock()).count(label) + (**h.state->pending_startups.lock()).count(label);
  }
};

TEST_F(Lifecycle, ShowingAPillOnlyShowsItAChatWindowIsRestoredShownAndFocusedInTurn) {
  open_window("chat-1", false);
  open_window("chat-2", false);
  pill("chat-2");
  ASSERT_TRUE(perform(action::Show{"chat-2"}));
  // No unminimize and no focus for a pill, unlike the three steps expected of chat-1 below.
  EXPECT_EQ(ops(), std::vector<std::string>{"show chat-2"});
  EXPECT_EQ(last_chat(), std::nullopt);  // a pill is never the resume target

  **h.state->awaiting_focus_window.lock() = "chat-1";
  mark = h.fake().operations().size();
  // The planned failure is used up by one call: the first show fails with this text and the same
  // action succeeds when it is repeated below.
  h.fake().fail("show", "not now");
  EXPECT_EQ(perform(action::Show{"chat-1"}).error(), "not now");
  EXPECT_EQ(ops(), (std::vector<std::string>{"unminimize chat-1", "show chat-1 (failed)"}));  // no focus after it
  EXPECT_EQ(last_chat(), std::nullopt);
  mark = h.fake().operations().size();
  ASSERT_TRUE(perform(action::Show{"chat-1"}));
  EXPECT_EQ(ops(), (std::vector<std::string>{"unminimize chat-1", "show chat-1", "focus chat-1"}));
  EXPECT_EQ(last_chat(), "chat-1");
  // The mark named chat-1 itself, and showing that window with success clears it.
  EXPECT_EQ(awaiting(), std::nullopt);

  EXPECT_EQ(perform(action::Show{"chat-9"}).error(), "Window chat-9 no longer exists.");
  EXPECT_EQ(perform(action::Minimize{"chat-9"}).error(), "Window chat-9 no longer exists.");
  // Hiding for resume words its error differently from a plain hide, so both values of the flag
  // are checked.
  EXPECT_EQ(perform(action::Hide{"chat-9", true}).error(), "Chat window chat-9 no longer exists.");
  EXPECT_EQ(perform(action::Hide{"chat-9", false}).error(), "Window chat-9 no longer exists.");
}

TEST_F(Lifecycle, HidingForResumeKeepsOneHiddenChatWindowAndDestroysTheOneKeptBefore) {
  open_window("chat-1");
  open_window("chat-2");
  open_window("chat-3");
  pill("chat-3");
  **h.state->awaiting_focus_window.lock() = "chat-2";
  (**h.state->pending_startups.lock())["chat-2"] = "left over";

  app::LifecycleQueue q;
  app::coalesce_window_action(q, action::Hide{"chat-1", true});
  app::coalesce_window_action(q, action::Hide{"chat-3", true});  // a pill: resume is not its business
  on_virtual_time([&] { app::perform_pending(h.app(), q, flow); });
  // Keeping chat-1 displaces chat-2, which was the window awaiting focus. Its destroy was not
  // queued by the test, and it runs after the hide of chat-3 that was already waiting.
  EXPECT_EQ(ops(), (std::vector<std::string>{"hide chat-1", "hide chat-3", "destroy chat-2"}));
  EXPECT_EQ(last_chat(), "chat-1");
  EXPECT_EQ(awaiting(), "chat-1");
  EXPECT_FALSE((**h.state->pending_startups.lock()).contains("chat-2"));  // forgotten with its window
  EXPECT_EQ(q.label_states.at("chat-1"), LabelState::Hidden);
  // The follow-up destroy also leaves a label state, as a requested one would.
  EXPECT_EQ(q.label_states.at("chat-2"), LabelState::Destroyed);
}

TEST_F(Lifecycle, DestroyForgetsAChatWindowEvenWhenItIsGoneAndReportsAFailedDestroy) {
  pill("chat-1");
  ASSERT_TRUE(perform(action::Destroy{"chat-1"}));  // no window: success
  EXPECT_FALSE((**h.state->text_actions.lock()).contains("chat-1"));
  // Without a window the backend isn't called at all, yet the text action entry is gone.
  EXPECT_EQ(ops(), std::vector<std::string>{});

  open_window("chat-2");
  h.fake().fail("destroy", "busy");
  EXPECT_EQ(perform(action::Destroy{"chat-2"}).error(), "Could not destroy window chat-2: busy");
  // The failed destroy left the window in place, so the same action can be tried again and now
  // removes it.
  ASSERT_TRUE(perform(action::Destroy{"chat-2"}));
  EXPECT_FALSE(h.app().window("chat-2"));
}

// Its page alone holds a write the store refused for now: the window goes out of sight and stays
// until the write is taken (or the wait is over), when its destroy comes again.
TEST_F(Lifecycle, AWindowWhosePageStillSendsARefusedWriteIsHiddenAndDestroyedAfterIt) {
  // Shared with the App, so the test can play the page's part by reporting writes as sent and
  // answered while the lifecycle code looks at the same object.
  auto later = std::make_shared<sessions::LaterWrites>();
  h.app().manage(later);
  open_window("chat-1");
  later->sent("chat-1");
  later->answered("chat-1", /*refused_for_now=*/true);
  // Reports success although the window still exists: the destroy is put off, not failed.
  ASSERT_TRUE(perform(action::Destroy{"chat-1"}));
  EXPECT_EQ(ops(), std::vector<std::string>{"hide chat-1"});
  EXPECT_TRUE(h.app().window("chat-1"));

  app::LifecycleQueue q;
  // The label already counts as Destroyed, as if the first destroy had gone through this queue. A
  // destroy marked `after_writes` must be queued all the same, or the hidden window would stay.
  q.label_states["chat-1"] = LabelState::Destroyed;
  app::coalesce_window_action(q, action::Destroy{"chat-1", /*after_writes=*/true});
  ASSERT_EQ(describe(q.pending), std::vector<std::string>{"destroy chat-1"});
  on_virtual_time([&] { app::perform_pending(h.app(), q, flow); });
  EXPECT_EQ(ops(), (std::vector<std::string>{"hide chat-1", "destroy chat-1"}));
  EXPECT_FALSE(later->waiting("chat-1"));
}

// A close or the program's end that finds a write on its way, never refused (held up by a lock the
// store still waits out), waits as long for the writes its page queued behind it: they follow once
// it is taken, also when it is taken before the wait's thread gets to wait.
struct WriteOnItsWay : Lifecycle, testing::WithParamInterface<bool> {};

TEST_P(WriteOnItsWay, LetsTheWritesQueuedBehindItFollow) {
  const bool end = GetParam();
  auto later = std::make_shared<sessions::LaterWrites>();
  h.app().manage(later);
  open_window("chat-1");
  later->sent("chat-1");
  std::thread ending;
  if (end) {
    // The exit blocks while it waits for the write, so it needs a thread of its own.
    // `on_virtual_time` would not do here, as it would move the clock on and let the wait run out.
    ending = std::thread([&] { (void)app::perform_window_action(h.app(), action::Exit{}, flow); });
    // Makes sure that the exit has reached its wait before the write is answered.
    clock.wait_for_waiters(1);
  } else {
    ASSERT_TRUE(perform(action::Destroy{"chat-1"}));
  }
  auto hidden = ops();
  // Looks for the hide among the operations and doesn't compare the whole list, so the same check
  // serves the close and the exit.
  EXPECT_NE(std::ranges::find(hidden, "hide chat-1"), hidden.end());
  later->answered("chat-1", /*refused_for_now=*/false);
  EXPECT_TRUE(later->waiting("chat-1")) << "the writes queued behind the one taken were let go";
  later->sent("chat-1");  // the next one, sent as the page saw the first taken
  later->answered("chat-1", /*refused_for_now=*/false);
  EXPECT_TRUE(h.app().window("chat-1"));
  // Nothing more was sent, so once this time has passed the wait is over, and in the exit's case
  // its thread can be joined.
  clock.advance(sessions::kLaterWritesFollow);
  EXPECT_FALSE(later->waiting("chat-1"));
  if (ending.joinable()) ending.join();
}

// Runs the test once with false, a close, and once with true, the program's end. The function
// turns the two values into readable test names.
INSTANTIATE_TEST_SUITE_P(Lifecycle, WriteOnItsWay, testing::Bool(),
                         [](const auto& info) { return info.param ? "AtTheEnd" : "AtAClose"; });

TEST_F(Lifecycle, AnOverlayIsBuiltOnceItsLabelExistsNothingMoreHappens) {
  ASSERT_TRUE(perform(action::OpenOverlay{"overlay-1", "1", 0, 0, 800, 600}));
  EXPECT_EQ(ops(), std::vector<std::string>{"create overlay-1 visible overlay.html?overlay=1"});
  // Opening the same label again succeeds without a second create, so a repeated request does no
  // harm.
  ASSERT_TRUE(perform(action::OpenOverlay{"overlay-1", "1", 0, 0, 800, 600}));
  EXPECT_EQ(ops().size(), 1u);
}

TEST_F(Lifecycle, ABuildThatFailsOnceIsRetriedAfter25Milliseconds) {
  h.fake().fail("create", "no webview yet");
  util::Result<std::optional<core::WindowAction>> outcome;
  // Uses a plain thread and not `perform`, because the test must move the clock itself to see the
  // exact moment of the retry.
  std::thread worker([&] {
    outcome = app::perform_window_action(h.app(), action::Open{std::nullopt, "chat-1", "index.html", false}, flow);
  });
  // Time may be advanced once the worker is in its pause; advancing earlier would not count
  // towards the 25 ms.
  clock.wait_for_waiters(1);
  EXPECT_EQ(ops(), std::vector<std::string>{"create chat-1 hidden index.html (failed)"});
  // One millisecond short of the pause, so the failed create must still be the single operation;
  // the next step of 1 ms makes 25.
  clock.advance(24ms);
  EXPECT_EQ(ops().size(), 1u);
  clock.advance(1ms);
  worker.join();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(ops().back(), "create chat-1 hidden index.html");
  // A failure mended by the retry is neither recorded nor shown to the user.
  EXPECT_TRUE(diagnostics.records().empty());
  EXPECT_TRUE(h.fake().notifications().empty());
}

TEST_F(Lifecycle, ABuildThatFailsTwiceLeavesNoStateOneRecordAndTheNotice) {
  // Fills the four places that can hold something for the label, so that the check after the
  // failure can tell whether each was emptied.
  pill("chat-1");
  (**h.state->window_targets.lock())["chat-1"] = 0x100;
  (**h.state->pending_hotkey_events.lock())["chat-1"] = 4;
  (**h.state->pending_startups.lock())["chat-1"] = "text";
  h.fake().leave_half_built_windows(true);
  // Failures are used in the order they are planned: E1 for the first build and E2 for the retry,
  // which is how both end up in the error text.
  h.fake().fail("create", "E1");
  h.fake().fail("create", "E2");
  auto outcome = perform(action::Open{4, "chat-1", "index.html?headless=explain", false});
  EXPECT_EQ(outcome.error(), "E1; retry: E2");
  // The half-built window of the first build is destroyed before the retry.
  EXPECT_EQ(ops(), (std::vector<std::string>{"create chat-1 hidden index.html?headless=explain (failed)",
                                             "destroy chat-1",
                                             "create chat-1 hidden index.html?headless=explain (failed)"}));
  for (auto held : {(**h.state->text_actions.lock()).contains("chat-1"),
                    (**h.state->window_targets.lock()).contains("chat-1"),
                    (**h.state->pending_hotkey_events.lock()).contains("chat-1"),
                    (**h.state->pending_startups.lock()).contains("chat-1")})
    EXPECT_FALSE(held);
  auto records = diagnostics.records();
  // Two failed builds make one record and one notice. The reasons E1 and E2 are in the returned
  // error, not in the record's fields.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["category"], "window");
  EXPECT_EQ(records[0]["level"], "error");
  EXPECT_EQ(records[0]["module"], "window");
  EXPECT_EQ(records[0]["message"], "chat window build failed after retry");
  EXPECT_EQ(util::to_json_text(records[0]["fields"]), R"({"event":"build-failed","label":"chat-1"})");
  ASSERT_EQ(h.fake().notifications().size(), 1u);
  EXPECT_EQ(h.fake().notifications()[0].body, "Ruva DI could not open. Please press the shortcut again.");
  std::lock_guard g(flows_mutex);
  EXPECT_TRUE(flows.empty());  // no window, no capture flow
}

TEST_F(Lifecycle, AHalfBuiltPillThatCannotBeDestroyedStillFreesTheNextTextAction) {
  // Gives the test the receiving end of the action channel, so the open that the chip action
  // queues is taken out and performed here by hand.
  auto worker = h.connect_worker();
  auto label = input::run_chip_action(h.app(), core::WindowMode::Fix).value();
  auto sent = worker.try_recv();
  ASSERT_TRUE(sent);
  h.fake().leave_half_built_windows(true);
  h.fake().fail("create", "E1");
  h.fake().fail("destroy", "stuck");
  // The error is that of the failed destroy, not E1: a half-built window that can't be removed
  // rules out a retry under the same label.
  EXPECT_EQ(perform(*sent).error(), "stuck");
  EXPECT_EQ(ops().size(), 2u);  // one build, one destroy: no retry
  EXPECT_TRUE(h.fake().notifications().empty());
  EXPECT_EQ(records_of_label(label), 0u);
  // A second text action is accepted straight after the failed one, as nothing of the first is
  // left on record.
  EXPECT_TRUE(input::run_chip_action(h.app(), core::WindowMode::Fix));
}

TEST_F(Lifecycle, AnOpenWithAHotkeyEventStartsTheCaptureFlowTextActionsReadOnlyTheSelection) {
  **h.state->capture_options.lock() = core::CaptureOptions{true, true, false, true, core::ScreenshotMethod::Overlay};
  ASSERT_TRUE(perform(action::Open{7, "chat-1", "index.html?capture=1", false}));
  ASSERT_TRUE(perform(action::Open{std::nullopt, "chat-2", "index.html", false}));
  pill("chat-3");
  ASSERT_TRUE(perform(action::Open{8, "chat-3", "index.html?headless=explain", false}));
  // Waits for the flows to finish before the list is read, since they may still be running when
  // the opens have returned.
  h.app().runtime().wait_idle();
  std::lock_guard g(flows_mutex);
  ASSERT_EQ(flows.size(), 2u);
  // The order in which the flows ran is not relied on, so they are sorted by event number: 7 for
  // chat-1, then 8 for chat-3. The open of chat-2 carried no event and started none.
  std::sort(flows.begin(), flows.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
  // A window without a text action entry is passed kind 255; chat-3 below gets the 2 that `pill`
  // stored.
  EXPECT_EQ(std::tuple(flows[0].label, flows[0].sequence, flows[0].kind), std::tuple("chat-1", 7u, 255));
  const auto& stored = flows[0].options;
  EXPECT_EQ(std::tuple(stored.capture_screenshot, stored.file_selection_clipboard, stored.use_selected_text,
                       stored.use_explorer_files, stored.screenshot_method),
            std::tuple(true, true, false, true, core::ScreenshotMethod::Overlay));
  EXPECT_EQ(std::tuple(flows[1].label, flows[1].sequence, flows[1].kind), std::tuple("chat-3", 8u, 2));
  // The text action keeps the stored screenshot method but has the screenshot and the Explorer
  // files switched off and the selected text switched on, the reverse of what was stored.
  const auto& text_only = flows[1].options;
  EXPECT_EQ(std::tuple(text_only.capture_screenshot, text_only.file_selection_clipboard, text_only.use_selected_text,
                       text_only.use_explorer_files, text_only.screenshot_method),
            std::tuple(false, true, true, false, core::ScreenshotMethod::Overlay));
}

TEST_F(Lifecycle, AFailedActionSettlesItsLabelIsRecordedAndTheNextOneStillRuns) {
  open_window("chat-1");
  app::LifecycleQueue q;
  app::coalesce_window_action(q, action::Minimize{"chat-9"});
  app::coalesce_window_action(q, action::Minimize{"chat-1"});
  on_virtual_time([&] { app::perform_pending(h.app(), q, flow); });
  // The failed action must not leave its label in the pending state, nor claim that the window was
  // minimized.
  EXPECT_EQ(q.label_states.at("chat-9"), LabelState::Settled);
  EXPECT_EQ(q.label_states.at("chat-1"), LabelState::Minimized);
  // Nothing for chat-9: its missing window is noticed before the backend is called.
  EXPECT_EQ(ops(), std::vector<std::string>{"minimize chat-1"});
  auto records = diagnostics.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["module"], "window_lifecycle");
  EXPECT_EQ(records[0]["message"], "deferred window action failed: Window chat-9 no longer exists.");
  EXPECT_EQ(util::to_json_text(records[0]["fields"]), R"({"event":"minimize","label":"chat-9"})");
}

// The worker thread itself: requests that arrive while it works wait in the channel and are
// coalesced together; every action is followed by a 16 ms pause.
TEST_F(Lifecycle, TheWorkerCoalescesWhatArrivedMeanwhileAndPausesAfterEachAction) {
  open_window("chat-1");
  open_window("chat-2");
  auto [tx, rx] = util::channel<core::WindowAction>();
  // The test keeps its own reference to the sender, so that it can close the channel at the end
  // while the App is still there.
  auto sender = std::make_shared<core::WindowActionSender>(core::WindowActionSender{std::move(tx), nullptr});
  h.app().manage(sender);
  auto worker = app::spawn_window_lifecycle_worker(h.app(), std::move(rx), flow).value();
  auto spin_until = [](auto done) {
    while (!done()) std::this_thread::yield();
  };
  // `n` counts backend operations since the mark, not actions: showing a chat window makes three.
  // Waiting for the pause as well means that the next advance counts from its start.
  auto performed = [&](std::size_t n) {
    spin_until([&] { return ops().size() >= n; });
    clock.wait_for_waiters(1);  // its pause after the action
  };

  // Performed alone, which puts the worker into its pause; the three requests after it then gather
  // in the channel.
  ASSERT_TRUE(core::queue_hide_window(h.app(), "chat-2", false));
  performed(1);
  ASSERT_TRUE(core::queue_show_window(h.app(), "chat-1"));
  ASSERT_TRUE(core::queue_hide_window(h.app(), "chat-1", false));  // supersedes the show
  ASSERT_TRUE(core::queue_show_window(h.app(), "chat-2"));
  // At 15 of 16 ms nothing more may have happened; the next millisecond lets the worker take up
  // what has gathered.
  clock.advance(15ms);
  EXPECT_EQ(ops(), std::vector<std::string>{"hide chat-2"});
  clock.advance(1ms);
  performed(2);
  EXPECT_EQ(ops(), (std::vector<std::string>{"hide chat-2", "hide chat-1"}));
  clock.advance(16ms);
  // Two hides and the three steps of showing chat-2 make five. The superseded show of chat-1
  // leaves no trace.
  performed(5);
  EXPECT_EQ(ops(), (std::vector<std::string>{"hide chat-2", "hide chat-1", "unminimize chat-2", "show chat-2",
                                             "focus chat-2"}));
  clock.advance(16ms);
  spin_until([&] { return clock.waiters() == 0; });  // idle: waiting on the channel

  ASSERT_TRUE(app::request_app_exit(h.app()));
  ASSERT_TRUE(core::queue_show_window(h.app(), "chat-1"));  // after the exit: dropped
  clock.wait_for_waiters(1);                                 // the exit was performed
  // The code 5 given here comes too late to replace the 0 of the exit already performed.
  EXPECT_EQ(h.running.stop(5), 0);                           // its exit code came first
  clock.advance(16ms);
  sender->tx = {};  // the last sending end goes: the worker ends
  worker.join();
  // Still the five from before: neither the exit nor the show queued after it reached the window
  // backend.
  EXPECT_EQ(ops().size(), 5u);
}

// The App's end waits for the batch of actions the worker is in (the rest of it refused, as the
// loop has ended); the worker then ends with it.
TEST(LifecycleWorker, TheAppGoesOnlyAfterTheBatchInFlightAndTheWorkerEndsWithIt) {
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  // Held by pointer so that the test can choose when, and on which thread, the App is destroyed.
  // `app` and `backend` refer into it and must not be used after that.
  auto running = std::make_unique<testing_support::RunningApp>();
  auto& app = running->app();
  auto& backend = running->fake();
  for (const char* label : {"chat-1", "chat-2"}) {
    fw::WindowConfig window;
    window.label = label;
    ASSERT_TRUE(app.create_window(window));
  }
  auto [tx, rx] = util::channel<core::WindowAction>();
  // The App gets the sole sender and the test keeps none, so destroying the App closes the channel
  // and lets the worker end.
  app.manage(std::make_shared<core::WindowActionSender>(core::WindowActionSender{std::move(tx), nullptr}));
  // Both queued before the worker runs: one batch.
  ASSERT_TRUE(core::queue_hide_window(app, "chat-1", false));
  ASSERT_TRUE(core::queue_hide_window(app, "chat-2", false));
  auto worker = app::spawn_window_lifecycle_worker(app, std::move(rx), {}).value();
  auto has = [&](const std::string& op) {
    auto ops = backend.operations();
    return std::find(ops.begin(), ops.end(), op) != ops.end();
  };
  while (!has("hide chat-1")) std::this_thread::yield();
  clock.wait_for_waiters(1);  // its pause after the first action

  std::atomic<bool> app_gone{false};
  std::optional<bool> gone_at_second;
  // Set in the middle of the batch, with the hide of chat-2 still to come. The optional stays
  // empty unless another hide gets as far as the backend.
  backend.before("hide", [&] { gone_at_second = app_gone.load(); });
  const auto handle = app.handle();
  running->stop(0);
  // Destroying the App blocks until the batch is finished, and the batch is in a pause on the
  // virtual clock. This thread has to stay free to advance that clock, or both would wait for
  // good.
  std::thread destroyer([&] {
    running.reset();
    app_gone = true;
  });
  while (handle.with([](fw::App&) {})) std::this_thread::yield();  // the end began
  while (!app_gone) {
    if (clock.waiters() > 0) clock.advance(1ms);
    std::this_thread::yield();
  }
  destroyer.join();
  worker.join();  // its sending end went with the App
  // The loop had ended, so the rest of the batch is refused before it reaches the backend: no
  // toolkit call from the worker's thread once the loop's thread lets the toolkit go.
  EXPECT_FALSE(gone_at_second.has_value()) << "the worker reached the backend after the loop ended";
}

TEST_F(Lifecycle, AWorkerThatCannotStartFailsSetupAndLostActionsAreRecorded) {
  util::fail_next_thread_start("Resource temporarily unavailable");
  // The reason the thread could not start is carried into the error, so the caller of the set-up
  // sees it.
  EXPECT_EQ(app::start_window_lifecycle_worker(h.app(), flow).error(),
            "Window lifecycle worker could not start: Resource temporarily unavailable");
  EXPECT_EQ(core::queue_show_window(h.app(), "chat-4").error(), "Window lifecycle worker is no longer available.");
  EXPECT_EQ(app::request_app_exit(h.app()).error(), "Window lifecycle worker is no longer available.");
  auto records = diagnostics.records();
  // One record for each of the two lost requests. The failed start itself is returned to the
  // caller and not recorded.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["module"], "window_lifecycle");
  EXPECT_EQ(records[0]["message"], "window action could not be queued because the lifecycle worker stopped");
  EXPECT_EQ(util::to_json_text(records[0]["fields"]), R"({"event":"show","label":"chat-4"})");
  // An exit belongs to no window, so its record carries the label "app".
  EXPECT_EQ(util::to_json_text(records[1]["fields"]), R"({"event":"exit","label":"app"})");
}

TEST_F(Lifecycle, FocusMakesAChatWindowTheResumeTargetButNeverAPill) {
  **h.state->awaiting_focus_window.lock() = "chat-1";
  // The rows run in order on the same state, so the expected values build on the rows before: the
  // pill chat-3 still finds chat-2 as the last chat window. "Chat-2" shows that the label's case
  // matters, and only the focus of chat-1, the label awaited, clears the mark.
  struct Case {
    const char* label;
    std::optional<core::Label> last, awaiting;
  } cases[] = {
      {"main", std::nullopt, "chat-1"},    {"Chat-2", std::nullopt, "chat-1"}, {"chat-2", "chat-2", "chat-1"},
      {"chat-3", "chat-2", "chat-1"},  // a pill
      {"chat-1", "chat-1", std::nullopt},
  };
  pill("chat-3");
  for (const auto& c : cases) {
    app::mark_focused_chat_window(h.app(), c.label);
    EXPECT_EQ(last_chat(), c.last) << c.label;
    EXPECT_EQ(awaiting(), c.awaiting) << c.label;
  }
}

}  // namespace
