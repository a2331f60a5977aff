/*
 * Runs the foreground tracker's thread against a simulated desktop and a virtual clock, and checks
 * which window last_external_window() reports as others are activated. The fixture puts the clock,
 * the simulated API and a fresh tracking state in place before a test starts its tracker.
 * Activations reach that thread asynchronously, so a test waits for a count of delivered events or
 * live hooks before it looks. The later tests make the hook, the thread start, the readiness
 * report or the quit message fail and compare the error texts.
 */
#include "input/foreground_tracker.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include "input/foreground.hpp"
#include "input/support.hpp"
#include "support/portable.hpp"
#include "util/thread.hpp"

using namespace ruva;
using namespace ruva::win32;
using namespace ruva::input;
using namespace std::chrono_literals;
using sim::Op;
using testing_support::error_of;

namespace {

// The tracker thread is never joined, and a test may end while it still runs: the desktop and the
// clock it uses stay allocated for the process, held where the leak checker sees them.
template <class T>
T& kept_for_the_process() {
  // The static belongs to one T, so clocks and desktops have a vector each. Every call adds a new
  // object, so no two tests share one.
  static auto* kept = new std::vector<std::shared_ptr<void>>;
  auto object = std::make_shared<T>();
  kept->push_back(object);
  return *object;
}

class Tracker : public testing::Test {
 protected:
  util::VirtualClock& clock = kept_for_the_process<util::VirtualClock>();
  util::ScopedClock use_clock{clock};
  sim::SimWin& os = kept_for_the_process<sim::SimWin>();
  ScopedApi use_os{os};
  ScopedForegroundState fresh_state;

  HWND editor_a = os.add_window({.process_id = testing_support::foreign_process(400), .class_name = u"Notepad"});
  HWND editor_b = os.add_window({.process_id = testing_support::foreign_process(401), .class_name = u"Chrome_WidgetWin_1"});
  HWND own = os.add_window({.process_id = 0, .class_name = u"RuvaChat"});
  // The taskbar and the desktop below share a process, so a process id cannot account for the
  // different results expected of them.
  HWND tray = os.add_window({.process_id = testing_support::foreign_process(402), .class_name = u"Shell_TrayWnd"});
  HWND desktop = os.add_window({.process_id = testing_support::foreign_process(402), .class_name = u"Progman"});

  // Empty when the slot holds no control block, its lock fails or no thread id is recorded yet.
  std::optional<DWORD> tracker_thread() {
    auto* control = foreground_tracker_slot().get();
    if (!control) return std::nullopt;
    auto guard = control->lock();
    return guard ? (*guard)->thread_id : std::nullopt;
  }
};

TEST_F(Tracker, RemembersEachExternalForegroundWindowOnItsOwnThread) {
  ASSERT_TRUE(spawn_foreground_tracker());
  auto thread = tracker_thread();
  ASSERT_TRUE(thread);
  ASSERT_EQ(os.live_win_event_hooks(), 1u);

  // The rows build on each other: our own window and the taskbar leave editor A as the answer, the
  // desktop clears it, and editor B sets it again.
  struct Step {
    const char* what;
    HWND activated;
    std::optional<HWND> last;
  } steps[] = {
      {"editor A", editor_a, editor_a},          {"our own window", own, editor_a},
      {"the taskbar", tray, editor_a},           {"the desktop", desktop, std::nullopt},
      {"editor B", editor_b, editor_b},
  };
  // Four of the five rows raise this, so the last wait is for 4 events.
  std::size_t delivered = 0;
  for (const auto& step : steps) {
    os.user_activates(step.activated);
    if (step.activated != own) os.wait_for_win_events(++delivered);  // ours is never delivered
    EXPECT_EQ(last_external_window(), step.last) << step.what;
  }
  for (const auto& event : os.delivered_win_events()) {
    EXPECT_EQ(event.thread, *thread);
    EXPECT_EQ(event.event, kEVENT_SYSTEM_FOREGROUND);
    EXPECT_NE(event.hwnd, own);
  }

  EXPECT_TRUE(spawn_foreground_tracker());  // the stored outcome; nothing new starts
  EXPECT_EQ(os.live_win_event_hooks(), 1u);

  EXPECT_TRUE(stop_foreground_tracker(foreground_tracker_slot()));
  EXPECT_EQ(os.live_win_event_hooks(), 0u);
  EXPECT_EQ(last_external_window(), std::nullopt);
  EXPECT_TRUE(stop_foreground_tracker(foreground_tracker_slot()));  // a second stop has nothing to do
  EXPECT_EQ(os.posted_to(*thread).size(), 1u);
}

TEST_F(Tracker, AHookThatCannotBeInstalledLeavesTrackingOffDespiteTheSeed) {
  os.set_foreground(editor_a);
  os.faults().fail(Op::SetWinEventHook, {.code = 5});
  EXPECT_EQ(error_of(start_foreground_tracking()), "Windows foreground tracking could not start (error 5).");
  // The seed stays stored after the failed start, so last_external_window() does not go by the
  // stored window alone.
  EXPECT_EQ(**foreground_state().last_external.lock(), editor_a);  // seeded
  EXPECT_EQ(last_external_window(), std::nullopt);
  EXPECT_EQ(error_of(spawn_foreground_tracker()), "Windows foreground tracking could not start (error 5).");
  EXPECT_TRUE(stop_foreground_tracker(foreground_tracker_slot()));
}

TEST_F(Tracker, StartFailuresOfTheThreadAndOfItsReport) {
  util::fail_next_thread_start("Resource temporarily unavailable");
  EXPECT_EQ(error_of(spawn_foreground_tracker()),
            "Windows foreground tracking thread could not start: Resource temporarily unavailable");

  // With a fresh state the next spawn starts anew instead of returning the stored failure.
  ScopedForegroundState another_process;
  // The first advance of 1 s ends the starter's wait with 1 s of this delay left; the second lets
  // the hook finish.
  os.faults().delay(Op::SetWinEventHook, {.duration = 2s});
  auto started = std::async(std::launch::async, [] { return spawn_foreground_tracker(); });
  clock.wait_for_waiters(2);  // the starter's 1 s wait and the hook's delay
  clock.advance(1s);
  EXPECT_EQ(error_of(started.get()), "Windows foreground tracking did not become ready in time.");
  EXPECT_EQ(foreground_tracker_slot().get(), nullptr);
  // Hooked too late, the tracker finds nobody waiting and ends by itself.
  clock.advance(1s);
  os.wait_for_live_win_event_hooks(0);
  EXPECT_EQ(last_external_window(), std::nullopt);
  EXPECT_TRUE(stop_foreground_tracker(foreground_tracker_slot()));

  ScopedForegroundState controlled_already;
  // Filling the slot by hand makes the spawn find a control block it did not create.
  foreground_tracker_slot().init();
  EXPECT_EQ(error_of(spawn_foreground_tracker()), "Windows foreground tracking state was initialized twice.");
  EXPECT_EQ(last_external_window(), std::nullopt);
}

TEST_F(Tracker, AFailedQuitMessageIsReportedWithItsCodeEvenWhenTheTrackerEnded) {
  ASSERT_TRUE(spawn_foreground_tracker());
  auto thread = tracker_thread();
  ASSERT_TRUE(thread);
  // Its loop ends on a failed GetMessageW (-1) after one more message.
  os.faults().fail(Op::GetMessageW, {.code = 6});
  // This message lets the GetMessageW call already waiting return, so that the loop comes round to
  // the one that fails.
  os.PostThreadMessageW(*thread, kWM_USER, 0, 0);
  os.wait_for_live_win_event_hooks(0);
  os.faults().fail(Op::PostThreadMessageW, {.code = kERROR_INVALID_THREAD_ID});
  EXPECT_EQ(error_of(stop_foreground_tracker(foreground_tracker_slot())),
            "Windows foreground tracking stopped, but its shutdown message failed (error 1444).");
  EXPECT_EQ(last_external_window(), std::nullopt);
}

}  // namespace
