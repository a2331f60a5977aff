// Foreground events: how the program remembers the window the user was in before it opened its
// own (EVENT_SYSTEM_FOREGROUND on a thread of its own, out of context).
#include <mutex>
#include <thread>
#include <vector>

#include "conformance.hpp"
#include "window_manager_rig.hpp"

namespace ruva::conformance {
namespace {

using WinEventsConformance = ConformanceTest;

struct Delivery {
  DWORD ran_on = 0;
  DWORD event = 0;
  HWND hwnd = 0;
};

// What the hook's callback saw; the callback has no context argument, so it reaches this.
struct Deliveries {
  std::mutex mutex;
  std::vector<Delivery> seen;
  HANDLE arrived = 0;
};
Deliveries* deliveries = nullptr;

void record(win32::HWINEVENTHOOK, DWORD event, HWND hwnd, std::int32_t, std::int32_t, DWORD, DWORD) {
  std::lock_guard lock(deliveries->mutex);
  deliveries->seen.push_back({win32::api().GetCurrentThreadId(), event, hwnd});
  win32::api().SetEvent(deliveries->arrived);
}

// The program's tracker: a thread that hooks the foreground event as the program does and waits
// in GetMessageW until told to quit, then unhooks.
class HookThread {
 public:
  explicit HookThread(win32::Api& os) : os_(os) {
    HANDLE ready = os_.CreateEventW(true, false);
    thread_ = std::thread([this, ready] {
      win32::MSG msg;
      os_.PeekMessageW(&msg, 0, 0, 0, false);
      id_ = os_.GetCurrentThreadId();
      hook_ = os_.SetWinEventHook(win32::kEVENT_SYSTEM_FOREGROUND, win32::kEVENT_SYSTEM_FOREGROUND, 0, record, 0, 0,
                                  win32::kWINEVENT_OUTOFCONTEXT | win32::kWINEVENT_SKIPOWNPROCESS);
      os_.SetEvent(ready);
      while (os_.GetMessageW(&msg, 0, 0, 0) > 0) os_.DispatchMessageW(&msg);
      unhooked_ = os_.UnhookWinEvent(hook_);
    });
    os_.WaitForSingleObject(ready, 10000);
    os_.CloseHandle(ready);
  }
  // Ends the thread; answers whether it could remove its hook.
  bool stop() {
    os_.PostThreadMessageW(id_, win32::kWM_QUIT, 0, 0);
    thread_.join();
    return unhooked_;
  }
  ~HookThread() {
    if (thread_.joinable()) stop();
  }
  DWORD id() const { return id_; }
  win32::HWINEVENTHOOK hook() const { return hook_; }

 private:
  win32::Api& os_;
  std::thread thread_;
  DWORD id_ = 0;
  win32::HWINEVENTHOOK hook_ = 0;
  BOOL unhooked_ = win32::kFALSE;
};

// SetWinEventHook with WINEVENT_OUTOFCONTEXT: "the callback function is not mapped into the
// address space of the process that generates the event... the thread that installs the hook
// must have a message loop"; the callback runs on that thread. WINEVENT_SKIPOWNPROCESS: no
// events from threads of our own process. EVENT_SYSTEM_FOREGROUND: "The foreground window has
// changed... hwnd is the window that is in the foreground."
TEST_F(WinEventsConformance, ForegroundChangesOfOtherProgramsReachTheHookingThread) {
  Deliveries seen;
  seen.arrived = os().CreateEventW(false, false);
  deliveries = &seen;
  auto own = open_thread_window(u"RuvaRigEvents");
  auto other = start_other_program();
  {
    HookThread hooking(os());
    ASSERT_NE(hooking.hook(), 0u);
    user_activates(own->hwnd());
    user_activates(other->window());
    // Out-of-context events arrive in their own time: bounded, and short under Wine, where they
    // never come.
    const DWORD wait = under_wine() ? 300 : 5000;
    const bool arrived = os().WaitForSingleObject(seen.arrived, wait) == win32::kWAIT_OBJECT_0;
    EXPECT_DOCUMENTED(arrived, "win_events.foreground_event");
    EXPECT_TRUE(hooking.stop()) << "the hooking thread removes its own hook";
    std::lock_guard lock(seen.mutex);
    if (arrived) {
      EXPECT_EQ(seen.seen.back().hwnd, other->window());
      EXPECT_EQ(seen.seen.back().event, win32::kEVENT_SYSTEM_FOREGROUND);
    }
    for (const auto& delivery : seen.seen) {
      EXPECT_EQ(delivery.ran_on, hooking.id());
      EXPECT_NE(delivery.hwnd, own->hwnd()) << "a window of our own process";
    }
  }
  deliveries = nullptr;
  os().CloseHandle(seen.arrived);
}

// UnhookWinEvent fails when the handle is not valid, when the hook was already removed, and
// when "called from a thread that is different from the original call to SetWinEventHook".
TEST_F(WinEventsConformance, OnlyTheHookingThreadRemovesItsHookAndOnlyOnce) {
  Deliveries seen;
  deliveries = &seen;
  win32::MSG msg;
  os().PeekMessageW(&msg, 0, 0, 0, false);
  const win32::HWINEVENTHOOK hook = os().SetWinEventHook(
      win32::kEVENT_SYSTEM_FOREGROUND, win32::kEVENT_SYSTEM_FOREGROUND, 0, record, 0, 0, win32::kWINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, 0u);
  BOOL from_other_thread = win32::kTRUE;
  std::thread([&] { from_other_thread = os().UnhookWinEvent(hook); }).join();
  // Under Wine the other thread's call already removed it, so the owner's fails.
  const BOOL removed_by_owner = os().UnhookWinEvent(hook);
  EXPECT_DOCUMENTED(!from_other_thread && removed_by_owner, "win_events.unhook_from_another_thread");
  EXPECT_FALSE(os().UnhookWinEvent(hook)) << "already removed";
  EXPECT_FALSE(os().UnhookWinEvent(0));
  deliveries = nullptr;
}

}  // namespace
}  // namespace ruva::conformance
