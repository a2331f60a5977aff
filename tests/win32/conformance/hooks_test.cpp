// Low-level keyboard hooks: how the Windows-key shortcuts see, withhold and pass on key events.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "input_rig.hpp"

namespace ruva::conformance {
namespace {

using win32::INPUT;
using win32::KBDLLHOOKSTRUCT;
using win32::LPARAM;
using win32::LRESULT;
using win32::WPARAM;

// Keys no application reacts to.
constexpr WORD kF22 = 0x85;
constexpr WORD kF23 = 0x86;
constexpr WORD kF24 = 0x87;

// What the hooks of the current test did, in order (hook procedures take no context of their own).
std::mutex log_mutex;
std::vector<HookCallSeen> calls;
std::vector<std::string> log;
std::vector<std::pair<DWORD, DWORD>> stamps;  // an event's time and the tick count as its hook ran

void note(const std::string& line) {
  std::lock_guard lock(log_mutex);
  log.push_back(line);
}
std::vector<std::string> log_now() {
  std::lock_guard lock(log_mutex);
  return log;
}

const KBDLLHOOKSTRUCT* ours(int code, LPARAM l) {
  auto* data = reinterpret_cast<const KBDLLHOOKSTRUCT*>(l);
  return code == win32::kHC_ACTION && data->dwExtraInfo == kSuiteMark ? data : nullptr;
}

class HooksConformance : public ConformanceTest {
 protected:
  void SetUp() override {
    ConformanceTest::SetUp();
    std::lock_guard lock(log_mutex);
    calls.clear();
    log.clear();
    stamps.clear();
  }
  bool down(int vk) { return (os().GetAsyncKeyState(vk) & 0x8000) != 0; }
};

// Records the suite's events; withholds the letters, lets the modifiers through.
LRESULT letters_withheld(int code, WPARAM w, LPARAM l) {
  if (auto* data = ours(code, l)) {
    {
      std::lock_guard lock(log_mutex);
      calls.push_back({static_cast<UINT>(w), *data});
    }
    if (data->vkCode >= 'A' && data->vkCode <= 'Z') return 1;
  }
  return win32::api().CallNextHookEx(0, code, w, l);
}

// LowLevelKeyboardProc: wParam is "WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, or WM_SYSKEYUP"; in
// KBDLLHOOKSTRUCT.flags LLKHF_INJECTED marks injected events, LLKHF_UP a release, LLKHF_ALTDOWN
// "if the ALT key is pressed"; dwExtraInfo is the sender's. A key pressed with Alt held is a
// system key (WM_SYSKEYDOWN: "the user ... holds down the ALT key and then presses another key").
// (Alt's own release, after another key, is left out: the documentation does not settle it.)
TEST_F(HooksConformance, HooksSeeInjectedKeysWithTheirMessagesAndFlags) {
  HookThread hook(os(), letters_withheld);
  ASSERT_NE(hook.hook(), 0u);
  const std::vector<INPUT> events{key_event('K', false), key_event('K', true), key_event(win32::kVK_LMENU, false),
                                  key_event('K', false), key_event('K', true), key_event(win32::kVK_LMENU, true)};
  ASSERT_EQ(os().SendInput(events), events.size());
  ASSERT_TRUE(comes_true([&] {
    std::lock_guard lock(log_mutex);
    return calls.size() == events.size();
  }));
  struct Expected {
    WORD vk;
    UINT message;
    DWORD flags;  // besides LLKHF_INJECTED
  };
  const Expected expected[] = {
      {'K', win32::kWM_KEYDOWN, 0},
      {'K', win32::kWM_KEYUP, win32::kLLKHF_UP},
      {win32::kVK_LMENU, win32::kWM_SYSKEYDOWN, win32::kLLKHF_ALTDOWN},
      {'K', win32::kWM_SYSKEYDOWN, win32::kLLKHF_ALTDOWN},
      {'K', win32::kWM_SYSKEYUP, win32::kLLKHF_ALTDOWN | win32::kLLKHF_UP},
  };
  std::lock_guard lock(log_mutex);
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].data.vkCode, expected[i].vk);
    EXPECT_EQ(calls[i].message, expected[i].message);
    const DWORD flags = calls[i].data.flags & ~win32::kLLKHF_EXTENDED;
    EXPECT_EQ(flags & ~win32::kLLKHF_ALTDOWN, (expected[i].flags | win32::kLLKHF_INJECTED) & ~win32::kLLKHF_ALTDOWN);
    if (expected[i].flags & win32::kLLKHF_ALTDOWN)
      EXPECT_DOCUMENTED(flags & win32::kLLKHF_ALTDOWN, "hooks.injected_alt_without_alt_down_flag");
    else
      EXPECT_EQ(flags & win32::kLLKHF_ALTDOWN, 0u);
    EXPECT_EQ(calls[i].data.dwExtraInfo, kSuiteMark);
  }
}

// Withholds F24 and lets everything else through.
LRESULT f24_withheld(int code, WPARAM w, LPARAM l) {
  if (auto* data = ours(code, l); data && data->vkCode == kF24) return 1;
  return win32::api().CallNextHookEx(0, code, w, l);
}

// LowLevelKeyboardProc: "If the hook procedure processed the message, it may return a nonzero value
// to prevent the system from passing the message to the rest of the hook chain or the target
// window procedure." A withheld press never reaches the key state; the next event does.
TEST_F(HooksConformance, AWithheldEventNeverReachesTheKeyState) {
  HookThread hook(os(), f24_withheld);
  ASSERT_NE(hook.hook(), 0u);
  ASSERT_EQ(os().SendInput(std::vector{key_event(kF24, false), key_event(kF23, false)}), 2u);
  EXPECT_TRUE(comes_true([&] { return down(kF23); }));
  EXPECT_FALSE(down(kF24));
  ASSERT_EQ(os().SendInput(std::vector{key_event(kF24, true), key_event(kF23, true)}), 2u);
  EXPECT_TRUE(comes_true([&] { return !down(kF23); }));
}

// The older hook: notes what reaches it.
LRESULT older_hook(int code, WPARAM w, LPARAM l) {
  if (auto* data = ours(code, l); data && !(data->flags & win32::kLLKHF_UP))
    note("older " + std::to_string(data->vkCode));
  return win32::api().CallNextHookEx(0, code, w, l);
}

// The newest hook: ends F23 itself, hands F22 on.
LRESULT newest_hook(int code, WPARAM w, LPARAM l) {
  auto* data = ours(code, l);
  if (!data) return win32::api().CallNextHookEx(0, code, w, l);
  const bool press = !(data->flags & win32::kLLKHF_UP);
  if (data->vkCode == kF23) {
    if (press) note("newest ended " + std::to_string(kF23));
    return 0;
  }
  LRESULT next = win32::api().CallNextHookEx(0, code, w, l);
  if (press) note("newest passed " + std::to_string(data->vkCode));
  return next;
}

// SetWindowsHookEx: "installs a hook procedure at the beginning of a hook chain"; CallNextHookEx:
// "Calling CallNextHookEx is optional, but it is highly recommended; otherwise, other applications
// that have installed hooks will not receive hook notifications". The newest hook is called; an
// older one only when the newer passes the event on, even when the newer answers 0.
TEST_F(HooksConformance, OlderHooksSeeOnlyWhatTheNewerOnePassesOn) {
  HookThread older(os(), older_hook);
  HookThread newest(os(), newest_hook);
  ASSERT_NE(older.hook(), 0u);
  ASSERT_NE(newest.hook(), 0u);
  ASSERT_EQ(os().SendInput(std::vector{key_event(kF23, false), key_event(kF22, false), key_event(kF23, true),
                                       key_event(kF22, true)}),
            4u);
  ASSERT_TRUE(comes_true([&] { return log_now().size() >= 3; }));
  const std::vector<std::string> expected{"newest ended " + std::to_string(kF23), "older " + std::to_string(kF22),
                                          "newest passed " + std::to_string(kF22)};
  EXPECT_EQ(log_now(), expected);
}

// Sends F22 from inside the hook's call for F23, noting when each call begins and ends.
LRESULT sending_hook(int code, WPARAM w, LPARAM l) {
  auto* data = ours(code, l);
  if (!data) return win32::api().CallNextHookEx(0, code, w, l);
  const std::string vk = std::to_string(data->vkCode);
  note("begin " + vk);
  if (data->vkCode == kF23) win32::api().SendInput(std::vector{key_event(kF22, false)});
  note("end " + vk);
  return 1;
}

// LowLevelKeyboardProc: "The call is made by sending a message to the thread that installed the
// hook", and a thread takes sent messages only while it waits for messages: input sent from inside
// the hook's call is queued behind the current event and reaches the hook once that call returned.
TEST_F(HooksConformance, InputSentInsideAHookReachesItAfterTheCurrentCall) {
  HookThread hook(os(), sending_hook);
  ASSERT_NE(hook.hook(), 0u);
  ASSERT_EQ(os().SendInput(std::vector{key_event(kF23, false)}), 1u);
  // SendInput answers once F23 is queued: F24 goes in only after the hook's call for F23 ended.
  ASSERT_TRUE(comes_true([&] { return log_now().size() >= 2; }));
  // F24 follows what the hook sent, so once it is through, so is all the rest.
  ASSERT_EQ(os().SendInput(std::vector{key_event(kF24, false)}), 1u);
  ASSERT_TRUE(comes_true([&] { return log_now().size() == 6; }));
  const auto f22 = std::to_string(kF22);
  const auto f23 = std::to_string(kF23);
  const auto f24 = std::to_string(kF24);
  const std::vector<std::string> queued{"begin " + f23, "end " + f23,   "begin " + f22,
                                        "end " + f22,   "begin " + f24, "end " + f24};
  EXPECT_DOCUMENTED(log_now() == queued, "hooks.send_input_inside_hook_reenters");
}

LRESULT timing_hook(int code, WPARAM w, LPARAM l) {
  if (auto* data = ours(code, l)) {
    const DWORD tick = win32::api().GetTickCount();
    std::lock_guard lock(log_mutex);
    stamps.emplace_back(data->time, tick);
  }
  return win32::api().CallNextHookEx(0, code, w, l);
}

// KBDLLHOOKSTRUCT.time: "The time stamp for this message, equivalent to what GetMessageTime would
// return for this message"; KEYBDINPUT.time: "If this parameter is zero, the system will provide
// its own time stamp"; GetMessageTime and GetTickCount count milliseconds since the system started,
// GetTickCount "typically in the range of 10 milliseconds to 16 milliseconds" at a time. An event
// sent without a time is stamped between its sending and the hook's call, on the tick count's
// clock, which lets a hook see how late it answers.
TEST_F(HooksConformance, AnEventSentWithoutATimeIsStampedOnTheTickCountsClock) {
  constexpr std::int32_t kResolution = 16;
  HookThread hook(os(), timing_hook);
  ASSERT_NE(hook.hook(), 0u);
  const DWORD sent = os().GetTickCount();
  ASSERT_EQ(os().SendInput(std::vector{key_event(kF22, false), key_event(kF22, true)}), 2u);
  ASSERT_TRUE(comes_true([&] {
    std::lock_guard lock(log_mutex);
    return stamps.size() == 2;
  }));
  std::lock_guard lock(log_mutex);
  for (const auto& [time, called] : stamps) {
    EXPECT_GE(static_cast<std::int32_t>(time - sent), -kResolution) << time << " sent at " << sent;
    EXPECT_GE(static_cast<std::int32_t>(called - time), -kResolution) << time << " called at " << called;
    EXPECT_LT(static_cast<std::int32_t>(called - sent), 5000) << "called at " << called << " sent at " << sent;
  }
}

// KEYBDINPUT.time: "The time stamp for the event, in milliseconds. If this parameter is zero, the
// system will provide its own time stamp." A time the sender gives reaches the hook as it is, so
// an event's time says nothing about how long the hook has had it.
TEST_F(HooksConformance, AnEventSentWithATimeReachesTheHookWithThatTime) {
  HookThread hook(os(), timing_hook);
  ASSERT_NE(hook.hook(), 0u);
  const DWORD given = os().GetTickCount() - 5000;
  std::vector events{key_event(kF22, false), key_event(kF22, true)};
  for (auto& event : events) event.ki.time = given;
  ASSERT_EQ(os().SendInput(events), 2u);
  ASSERT_TRUE(comes_true([&] {
    std::lock_guard lock(log_mutex);
    return stamps.size() == 2;
  }));
  std::lock_guard lock(log_mutex);
  for (const auto& [time, called] : stamps) EXPECT_EQ(time, given) << "called at " << called;
}

// UnhookWindowsHookEx: a removed hook is no longer called, and removing it again fails.
TEST_F(HooksConformance, ARemovedHookIsNoLongerCalled) {
  win32::HHOOK removed = 0;
  {
    HookThread hook(os(), letters_withheld);
    removed = hook.hook();
    ASSERT_NE(removed, 0u);
  }
  EXPECT_FALSE(os().UnhookWindowsHookEx(removed));
  // F22 is through the system before the next hook goes in (SendInput answers once it is queued).
  ASSERT_EQ(os().SendInput(std::vector{key_event(kF22, false)}), 1u);
  ASSERT_TRUE(comes_true([&] { return down(kF22); }));
  ASSERT_EQ(os().SendInput(std::vector{key_event(kF22, true)}), 1u);
  ASSERT_TRUE(comes_true([&] { return !down(kF22); }));
  HookThread later(os(), letters_withheld);
  ASSERT_EQ(os().SendInput(std::vector{key_event('K', false), key_event('K', true)}), 2u);
  ASSERT_TRUE(comes_true([&] {
    std::lock_guard lock(log_mutex);
    return calls.size() == 2;
  }));
  std::lock_guard lock(log_mutex);
  EXPECT_EQ(calls[0].data.vkCode, static_cast<DWORD>('K'));
}

}  // namespace
}  // namespace ruva::conformance
