// System-wide hot keys: the shortcut facility's registrations and the WM_HOTKEY it waits for.
#include <algorithm>
#include <thread>
#include <vector>

#include "input_rig.hpp"

namespace ruva::conformance {
namespace {

using win32::INPUT;
using win32::MSG;

constexpr UINT kCtrlAlt = win32::kMOD_CONTROL | win32::kMOD_ALT;

class HotkeysConformance : public ConformanceTest {
 protected:
  void SetUp() override {
    ConformanceTest::SetUp();
    MSG msg;
    os().PeekMessageW(&msg, 0, 0, 0, false);  // this thread's queue, where WM_HOTKEY goes
  }

  // The ids of the WM_HOTKEY messages waiting in this thread's queue, up to and with `last`.
  std::vector<int> hotkeys_until(int last) {
    std::vector<int> ids;
    comes_true([&] {
      MSG msg;
      while (os().PeekMessageW(&msg, 0, win32::kWM_HOTKEY, win32::kWM_HOTKEY, true)) {
        ids.push_back(static_cast<int>(msg.wParam));
        if (msg.wParam == static_cast<win32::WPARAM>(last)) return true;
      }
      return false;
    });
    return ids;
  }

  // The keys of a combination: the modifiers, the key (pressed `presses` times), then the releases.
  static std::vector<INPUT> chord(const std::vector<WORD>& modifiers, WORD vk, int presses = 1) {
    std::vector<INPUT> events;
    for (WORD m : modifiers) events.push_back(key_event(m, false));
    for (int i = 0; i < presses; ++i) events.push_back(key_event(vk, false));
    events.push_back(key_event(vk, true));
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) events.push_back(key_event(*m, true));
    return events;
  }
};

// RegisterHotKey with no window: "WM_HOTKEY messages are posted to the message queue of the
// calling thread"; wParam is the id, lParam's low word the modifiers and its high word the key.
// The press goes to the hot key instead of the foreground window; its release still reaches it.
// UnregisterHotKey frees it; a second time there is nothing to free.
TEST_F(HotkeysConformance, TheHotKeyPressIsPostedToTheThreadAndOnlyTheReleaseReachesTheWindow) {
  ASSERT_TRUE(os().RegisterHotKey(0, 7, kCtrlAlt, 'K'));
  auto target = open_key_target();
  const auto events = chord({win32::kVK_CONTROL, win32::kVK_MENU}, 'K');
  ASSERT_EQ(os().SendInput(events), events.size());
  MSG msg{};
  EXPECT_TRUE(comes_true([&] { return os().PeekMessageW(&msg, 0, win32::kWM_HOTKEY, win32::kWM_HOTKEY, true); }));
  EXPECT_EQ(msg.hwnd, 0u);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(msg.lParam, static_cast<win32::LPARAM>(('K' << 16) | kCtrlAlt));
  const Arrival last{win32::kVK_CONTROL, 0, true};
  EXPECT_TRUE(comes_true([&] {
    auto got = target->arrivals();
    return !got.empty() && got.back() == last;
  }));
  const auto got = target->arrivals();
  EXPECT_EQ(std::count(got.begin(), got.end(), Arrival{'K', 0, false}), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), Arrival{'K', 0, true}), 1);

  EXPECT_TRUE(os().UnregisterHotKey(0, 7));
  EXPECT_FALSE(os().UnregisterHotKey(0, 7));
  EXPECT_EQ(os().GetLastError(), win32::kERROR_HOTKEY_NOT_REGISTERED);
}

// RegisterHotKey: a combination is matched with exactly its modifiers held; "MOD_NOREPEAT: Changes
// the hotkey behavior so that the keyboard auto-repeat does not yield multiple hotkey
// notifications" (an auto-repeat is a further press with no release between). Each case ends with
// a second hot key, so every WM_HOTKEY of the case is in the queue before it.
TEST_F(HotkeysConformance, AHotKeyMatchesItsExactModifiersAndRepeatsUnlessToldNot) {
  constexpr int kCase = 1;
  constexpr int kEnd = 2;
  struct Case {
    const char* name;
    UINT modifiers;
    std::vector<WORD> held;
    int presses;
    int notifications;
    const char* difference;
  };
  const Case cases[] = {
      {"exact modifiers", kCtrlAlt, {win32::kVK_CONTROL, win32::kVK_MENU}, 1, 1, ""},
      {"a modifier more", kCtrlAlt, {win32::kVK_CONTROL, win32::kVK_MENU, win32::kVK_SHIFT}, 1, 0, ""},
      {"a modifier less", kCtrlAlt, {win32::kVK_CONTROL}, 1, 0, ""},
      {"auto-repeat", kCtrlAlt, {win32::kVK_CONTROL, win32::kVK_MENU}, 3, 3, ""},
      {"auto-repeat with MOD_NOREPEAT",
       kCtrlAlt | win32::kMOD_NOREPEAT,
       {win32::kVK_CONTROL, win32::kVK_MENU},
       3,
       1,
       "hotkeys.no_repeat"},
  };
  ASSERT_TRUE(os().RegisterHotKey(0, kEnd, kCtrlAlt | win32::kMOD_SHIFT, 'J'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(os().RegisterHotKey(0, kCase, c.modifiers, 'K'));
    auto events = chord(c.held, 'K', c.presses);
    auto end = chord({win32::kVK_CONTROL, win32::kVK_MENU, win32::kVK_SHIFT}, 'J');
    events.insert(events.end(), end.begin(), end.end());
    ASSERT_EQ(os().SendInput(events), events.size());
    const auto ids = hotkeys_until(kEnd);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), kEnd);
    const auto notifications = std::count(ids.begin(), ids.end(), kCase);
    if (*c.difference)
      EXPECT_DOCUMENTED(notifications == c.notifications, c.difference);
    else
      EXPECT_EQ(notifications, c.notifications);
    EXPECT_TRUE(os().UnregisterHotKey(0, kCase));
  }
  EXPECT_TRUE(os().UnregisterHotKey(0, kEnd));
}

// RegisterHotKey fails with ERROR_HOTKEY_ALREADY_REGISTERED when another hot key already holds the
// keystrokes, whichever thread registered it. "If a hot
// key already exists with the same hWnd and id parameters, it is maintained along with the new hot
// key. The application must explicitly call UnregisterHotKey to unregister the old hot key."
TEST_F(HotkeysConformance, ATakenCombinationIsRefusedAndASecondRegistrationOfAnIdKeepsTheFirst) {
  // Another thread holds Ctrl+Alt+L while this one tries it (a thread's hot keys end with it).
  HANDLE held = os().CreateEventW(true, false);
  HANDLE done = os().CreateEventW(true, false);
  BOOL registered = 0;
  std::thread holder([&] {
    registered = os().RegisterHotKey(0, 3, kCtrlAlt, 'L');
    os().SetEvent(held);
    os().WaitForSingleObject(done, 10000);
    if (registered) os().UnregisterHotKey(0, 3);
  });
  os().WaitForSingleObject(held, 10000);
  EXPECT_TRUE(registered);
  EXPECT_FALSE(os().RegisterHotKey(0, 4, kCtrlAlt, 'L'));
  EXPECT_EQ(os().GetLastError(), win32::kERROR_HOTKEY_ALREADY_REGISTERED);
  os().SetEvent(done);
  holder.join();
  os().CloseHandle(held);
  os().CloseHandle(done);

  constexpr int kTwice = 5;
  constexpr int kEnd = 6;
  ASSERT_TRUE(os().RegisterHotKey(0, kEnd, kCtrlAlt | win32::kMOD_SHIFT, 'M'));
  ASSERT_TRUE(os().RegisterHotKey(0, kTwice, kCtrlAlt, 'K'));
  EXPECT_TRUE(os().RegisterHotKey(0, kTwice, kCtrlAlt, 'J'));
  std::vector<INPUT> events;
  for (auto chord_keys :
       {chord({win32::kVK_CONTROL, win32::kVK_MENU}, 'K'), chord({win32::kVK_CONTROL, win32::kVK_MENU}, 'J'),
        chord({win32::kVK_CONTROL, win32::kVK_MENU, win32::kVK_SHIFT}, 'M')})
    events.insert(events.end(), chord_keys.begin(), chord_keys.end());
  ASSERT_EQ(os().SendInput(events), events.size());
  std::vector<int> keys;  // the key of each notification for the id registered twice
  comes_true([&] {
    MSG msg;
    while (os().PeekMessageW(&msg, 0, win32::kWM_HOTKEY, win32::kWM_HOTKEY, true)) {
      if (msg.wParam == kEnd) return true;
      keys.push_back(static_cast<int>(msg.lParam >> 16));
    }
    return false;
  });
  EXPECT_DOCUMENTED(keys == (std::vector<int>{'K', 'J'}), "hotkeys.reregistered_id_replaces");
  // Each UnregisterHotKey frees one registration of the id.
  while (os().UnregisterHotKey(0, kTwice)) {
  }
  EXPECT_TRUE(os().UnregisterHotKey(0, kEnd));
}

}  // namespace
}  // namespace ruva::conformance
