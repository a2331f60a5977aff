// SimWin's low-level hooks, hot keys and Start menu, as the keyboard hook and the shortcut
// facility rely on them.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "util/clock.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
using namespace ruva::win32;
using sim::InputRecord;
using sim::Op;

namespace {

// One hook call reduced to the fields the tests compare. The defaulted equality lets a whole
// vector of calls be checked against a literal list.
struct HookEvent {
  WPARAM message;
  DWORD vk;
  DWORD flags;
  ULONG_PTR extra;
  bool operator==(const HookEvent&) const = default;
};

using TestProc = std::function<LRESULT(const HookEvent&)>;
// A HOOKPROC is a plain function pointer and carries no captured state, so call_proc<N> finds its
// callable here. A slot must be filled before its hook can be called, and two live hooks need
// different slots.
TestProc* procs[2] = {nullptr, nullptr};

// Each N makes a separate function with its own address, which is what lets two hooks with
// different behaviour be installed together.
template <int N>
LRESULT call_proc(int code, WPARAM w, LPARAM l) {
  const auto& data = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(l);
  LRESULT result = (*procs[N])(HookEvent{w, data.vkCode, data.flags, data.dwExtraInfo});
  // A nonzero verdict is returned as it stands and ends the chain, withholding the event. Zero
  // leaves the decision to the next older hook.
  return result ? result : hooks().CallNextHookEx(0, code, w, l);
}

// A thread that installs a hook running `proc` and pumps its messages until the test ends.
class HookThread {
 public:
  // N picks both the slot and the call_proc that reads it, so the two cannot disagree.
  template <int N>
  static std::unique_ptr<HookThread> start(sim::SimWin& os, TestProc proc) {
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<HookThread>(new HookThread(os, N, call_proc<N>, std::move(proc)));
  }
  // The order matters: the hook stays callable until its thread has left the message loop and
  // unhooked. Clearing the slot before the join could leave call_proc dereferencing a null
  // pointer.
  ~HookThread() {
    os_.PostThreadMessageW(thread_id_, kWM_QUIT, 0, 0);
    thread_.join();
    procs[slot_] = nullptr;
  }
  // Returns a copy, because the hook thread may append while the test reads.
  std::vector<HookEvent> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  HookThread(sim::SimWin& os, int slot, HOOKPROC raw, TestProc proc) : os_(os), slot_(slot), proc_(std::move(proc)) {
    // The event is recorded before proc_ runs, so events that are withheld or whose proc blocks
    // are seen too. The lock ends before proc_ is called, so a blocking proc does not block
    // seen().
    wrapped_ = [this](const HookEvent& e) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(e);
      }
      return proc_(e);
    };
    // Filled before the thread starts, since a key could reach the hook as soon as it is
    // installed.
    procs[slot] = &wrapped_;
    std::promise<DWORD> ready;
    auto id = ready.get_future();
    thread_ = std::thread([this, raw, &ready] {
      HHOOK hook = os_.SetWindowsHookExW(kWH_KEYBOARD_LL, raw, 0, 0);
      MSG msg;
      // Peeking creates the thread's message queue, without which the destructor's WM_QUIT could
      // not be posted.
      os_.PeekMessageW(&msg, 0, 0, 0, false);
      // Published only after the hook and the queue exist, so when start() returns the very next
      // key already meets the hook.
      ready.set_value(os_.GetCurrentThreadId());
      // The body is empty on purpose: low-level hooks are called on the installing thread while it
      // waits for messages, so pumping is all it has to do.
      while (os_.GetMessageW(&msg, 0, 0, 0) > 0) {
      }
      os_.UnhookWindowsHookEx(hook);
    });
    // Blocks until the thread has reported; `ready` is a local that the thread uses by reference.
    thread_id_ = id.get();
  }
  sim::SimWin& os_;
  int slot_;
  TestProc proc_;
  // procs points at this member, so the object must stay at one address; start() hands it out by
  // pointer.
  TestProc wrapped_;
  std::mutex mutex_;
  std::vector<HookEvent> seen_;
  std::thread thread_;
  DWORD thread_id_ = 0;
};

INPUT hook_key(WORD vk, bool up, ULONG_PTR extra = 0) {
  INPUT event;
  event.ki.wVk = vk;
  event.ki.dwFlags = up ? kKEYEVENTF_KEYUP : 0;
  event.ki.dwExtraInfo = extra;
  return event;
}

// Folds press and release into one number: a release has the top bit set, so K (0x4B) going up
// reads 0x804B.
std::vector<WORD> editor_keys(const sim::apps::TextEditor& editor) {
  std::vector<WORD> keys;
  for (const auto& e : editor.received()) keys.push_back(e.up ? static_cast<WORD>(0x8000 | e.vk) : e.vk);
  return keys;
}
constexpr WORD up(WORD vk) { return static_cast<WORD>(0x8000 | vk); }

// Members are built in this order and destroyed in reverse: the virtual clock is in use before the
// desktop exists, and the desktop is made the current API before the editor is added.
class SimWinHooks : public testing::Test {
 protected:
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  sim::SimWin os;
  ScopedApi use_os{os};
  std::shared_ptr<sim::apps::TextEditor> editor = os.add_text_editor({});
  void SetUp() override { os.set_foreground(editor->window()); }
};

TEST_F(SimWinHooks, AWithheldEventReachesNeitherKeyStateNorApplication) {
  // Both the press and the release of K are withheld. J is never released, so it must be the one
  // key still down at the end.
  auto hook = HookThread::start<0>(os, [](const HookEvent& e) { return e.vk == 'K' ? 1 : 0; });
  os.user_key_down('K');
  os.user_key_up('K');
  os.user_key_down('J');
  os.wait_input_idle();
  EXPECT_EQ(editor_keys(*editor), (std::vector<WORD>{'J'}));
  EXPECT_EQ(os.keys_down(), (std::vector<WORD>{'J'}));
  EXPECT_EQ(hook->seen(), (std::vector<HookEvent>{{kWM_KEYDOWN, 'K', 0, 0}, {kWM_KEYUP, 'K', kLLKHF_UP, 0}, {kWM_KEYDOWN, 'J', 0, 0}}));
}

TEST_F(SimWinHooks, HooksSeeInjectionAltAndAutoRepeatAsWindowsReportsThem) {
  // Returning 0 for every event makes this hook a pure observer.
  auto hook = HookThread::start<0>(os, [](const HookEvent&) { return 0; });
  os.user_key_down(kVK_MENU);
  os.user_key_down('1');
  os.user_key_down('1');  // auto-repeat: a second press without a release
  os.user_key_up('1');
  os.user_key_up(kVK_MENU);
  const INPUT injected[] = {hook_key('X', false, 0x1234)};
  ASSERT_EQ(os.SendInput(injected), 1u);
  os.wait_input_idle();
  // The user's generic Alt is reported as the left one. Alt's own press and release are system
  // messages with the Alt flag set, and only the X from SendInput carries the injected flag and
  // its extra value.
  EXPECT_EQ(hook->seen(), (std::vector<HookEvent>{
                              {kWM_SYSKEYDOWN, kVK_LMENU, kLLKHF_ALTDOWN, 0},
                              {kWM_SYSKEYDOWN, '1', kLLKHF_ALTDOWN, 0},
                              {kWM_SYSKEYDOWN, '1', kLLKHF_ALTDOWN, 0},
                              {kWM_SYSKEYUP, '1', kLLKHF_ALTDOWN | kLLKHF_UP, 0},
                              {kWM_SYSKEYUP, kVK_LMENU, kLLKHF_ALTDOWN | kLLKHF_UP, 0},
                              {kWM_KEYDOWN, 'X', kLLKHF_INJECTED, 0x1234},
                          }));
}

TEST_F(SimWinHooks, TheNewestHookIsCalledFirstAndItsVerdictEndsTheChain) {
  // Installed first and therefore called last: it sees W, which the newer hook passes on through
  // CallNextHookEx, but not Q.
  auto older = HookThread::start<0>(os, [](const HookEvent&) { return 0; });
  auto newer = HookThread::start<1>(os, [](const HookEvent& e) { return e.vk == 'Q' ? 1 : 0; });
  os.user_key_down('Q');
  os.user_key_down('W');
  os.wait_input_idle();
  EXPECT_EQ(newer->seen().size(), 2u);
  ASSERT_EQ(older->seen().size(), 1u);
  EXPECT_EQ(older->seen()[0].vk, DWORD{'W'});
  EXPECT_EQ(editor_keys(*editor), (std::vector<WORD>{'W'}));
}

TEST_F(SimWinHooks, SendInputInsideAHookQueuesBehindTheEventAndPassesTheHooksAgain) {
  auto hook = HookThread::start<0>(os, [](const HookEvent& e) {
    // Reacting only to the press of A keeps the injected pair, which comes back through this same
    // hook, from injecting again.
    if (e.vk == 'A' && e.message == kWM_KEYDOWN) {
      const INPUT guard[] = {hook_key(0xE8, false, 99), hook_key(0xE8, true, 99)};
      EXPECT_EQ(hooks().CallNextHookEx(0, 0, 0, 0), 0);
      EXPECT_EQ(win32::input().SendInput(guard), 2u);  // returns at once: the input thread waits for this call
    }
    return 0;
  });
  os.user_key_down('A');
  os.wait_input_idle();
  std::vector<DWORD> order;
  for (const auto& e : hook->seen()) order.push_back(e.vk);
  // Had the injected keys been handled inside the call, they would have reached the editor ahead
  // of A; both lists show A first.
  EXPECT_EQ(order, (std::vector<DWORD>{'A', 0xE8, 0xE8}));
  EXPECT_EQ(editor_keys(*editor), (std::vector<WORD>{'A', 0xE8, up(0xE8)}));
}

TEST_F(SimWinHooks, AHookThatMissesTheTimeOutIsPassedOverAndRemoved) {
  std::promise<void> unblock;
  // Shared because std::function needs a copyable callable, and a plain future cannot be copied.
  auto blocked = unblock.get_future().share();
  auto hook = HookThread::start<0>(os, [blocked](const HookEvent&) {
    blocked.wait();
    // This would withhold the event, but the verdict arrives after the time-out and no longer
    // counts.
    return 1;
  });
  // The hook must still be installed at the start of each round, so it is the last allowed miss,
  // not an earlier one, that removes it.
  for (unsigned i = 0; i < sim::kHookMissesBeforeRemoval; ++i) {
    ASSERT_EQ(os.installed_hooks(), 1u);
    os.user_key_down('Z');
    // Advancing before the desktop has begun its timed wait would be lost on it, and the wait
    // would then never run out.
    clock.wait_for_waiters(1);
    clock.advance(sim::kDefaultHookTimeout);
    os.wait_input_idle();
  }
  EXPECT_EQ(os.installed_hooks(), 0u);
  EXPECT_EQ(editor->received().size(), sim::kHookMissesBeforeRemoval);  // each event went on without the hook
  // The hook thread is still inside its proc; it has to return before the HookThread destructor
  // can join it.
  unblock.set_value();
}

TEST_F(SimWinHooks, InstallingAHookCanFail) {
  os.faults().fail(Op::SetWindowsHookExW, {.code = kERROR_ACCESS_DENIED});
  EXPECT_EQ(os.SetWindowsHookExW(kWH_KEYBOARD_LL, call_proc<0>, 0, 0), HHOOK{0});
  EXPECT_EQ(os.GetLastError(), kERROR_ACCESS_DENIED);
  EXPECT_EQ(os.installed_hooks(), 0u);
}

TEST_F(SimWinHooks, AHotKeyTakesItsPressAndPostsWmHotkeyToItsThread) {
  os.hold_hotkey_as_other_application(kMOD_ALT, '1');
  DWORD self = os.GetCurrentThreadId();
  MSG msg;
  // Creates this thread's queue, where WM_HOTKEY is to be posted.
  os.PeekMessageW(&msg, 0, 0, 0, false);
  // Adding the no-repeat flag does not make Alt+1 a different combination, so it still collides.
  EXPECT_FALSE(os.RegisterHotKey(0, 1, kMOD_ALT | kMOD_NOREPEAT, '1'));
  EXPECT_EQ(os.GetLastError(), kERROR_HOTKEY_ALREADY_REGISTERED);
  std::u16string text;
  os.FormatMessageW(kFORMAT_MESSAGE_FROM_SYSTEM, 1409, 0, text);
  EXPECT_EQ(text, u"Hot key is already registered.\r\n");
  ASSERT_TRUE(os.RegisterHotKey(0, 2, kMOD_ALT | kMOD_SHIFT, '1'));
  EXPECT_TRUE(os.RegisterHotKey(0, 2, kMOD_CONTROL, '9'));  // kept along with the first under one id

  for (WORD vk : {WORD{kVK_MENU}, WORD{kVK_SHIFT}, WORD{'1'}}) os.user_key_down(vk);  // Alt+Shift+1: ours
  os.user_key_up('1');
  os.user_key_up(kVK_SHIFT);
  // Shift is up by now and Alt still down, so this press matches only the other application's
  // registration.
  os.user_key_down('1');  // Alt+1: the other application's
  os.user_key_up('1');
  os.user_key_up(kVK_MENU);
  os.wait_input_idle();
  auto posted = os.posted_to(self);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].message, kWM_HOTKEY);
  EXPECT_EQ(posted[0].wParam, WPARAM{2});
  // The low word holds the modifiers and the high word the key: Alt (1) and Shift (4) with '1'
  // (0x31) give 0x310005.
  EXPECT_EQ(posted[0].lParam, static_cast<LPARAM>(('1' << 16) | kMOD_ALT | kMOD_SHIFT));
  std::vector<WORD> ones;
  // The mask drops the release bit, so presses and releases of the digit are both collected.
  for (auto k : editor_keys(*editor))
    if ((k & 0xFF) == '1') ones.push_back(k);
  EXPECT_EQ(ones, (std::vector<WORD>{up('1'), up('1')}));  // both presses taken, the releases not

  // Two registrations share id 2 and each call removes one, so the third finds nothing.
  EXPECT_TRUE(os.UnregisterHotKey(0, 2));
  EXPECT_TRUE(os.UnregisterHotKey(0, 2));
  EXPECT_FALSE(os.UnregisterHotKey(0, 2));
  EXPECT_EQ(os.GetLastError(), kERROR_HOTKEY_NOT_REGISTERED);
}

// RegisterHotKey: "An application must specify an id value in the range 0x0000 through 0xBFFF".
// The documentation names no error for another id; SimWin answers ERROR_INVALID_PARAMETER.
TEST_F(SimWinHooks, AnApplicationsHotKeyIdIsFrom0x0000To0xBFFF) {
  EXPECT_TRUE(os.RegisterHotKey(0, 0x0000, kMOD_ALT, 'A'));
  EXPECT_TRUE(os.RegisterHotKey(0, 0xBFFF, kMOD_ALT, 'B'));
  // Cut to 16 bits, 0x10000 would pass as id 0; the whole int has to be checked.
  for (int id : {0xC000, 0xFFFF, 0x10000, -1}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(os.RegisterHotKey(0, id, kMOD_ALT, 'C'));
    EXPECT_EQ(os.GetLastError(), kERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(os.hotkey_registrations().size(), 2u);
}

TEST_F(SimWinHooks, TheStartMenuOpensOnlyForAWindowsKeyWithNothingBetween) {
  // The bool in each pair is true for a release.
  struct Case {
    const char* what;
    std::vector<std::pair<WORD, bool>> keys;
    unsigned openings;
  } cases[] = {
      {"lone Windows tap", {{kVK_LWIN, false}, {kVK_LWIN, true}}, 1},
      {"guard key between", {{kVK_LWIN, false}, {0xE8, false}, {0xE8, true}, {kVK_LWIN, true}}, 0},
      {"a letter between", {{kVK_RWIN, false}, {'K', false}, {'K', true}, {kVK_RWIN, true}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new desktop for each row, so that no count or held key carries over from the row before.
    sim::SimWin desktop;
    std::vector<INPUT> events;
    for (auto [vk, is_up] : c.keys) events.push_back(hook_key(vk, is_up));
    ASSERT_EQ(desktop.SendInput(events), events.size());
    desktop.wait_input_idle();
    EXPECT_EQ(desktop.start_menu_openings(), c.openings);
  }
}

}  // namespace
