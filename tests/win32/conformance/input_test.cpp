// Synthesized keyboard input: what the chords, typed text and the insertion's waits rest on.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "input_rig.hpp"

namespace ruva::conformance {
namespace {

using InputConformance = ConformanceTest;
using win32::INPUT;

// What the hook of the current test saw (hook procedures take no context of their own).
std::mutex seen_mutex;
std::vector<HookCallSeen> seen;

std::vector<HookCallSeen> seen_now() {
  std::lock_guard lock(seen_mutex);
  return seen;
}

// Records and withholds the suite's own events, so no application takes them.
win32::LRESULT recording_hook(int code, win32::WPARAM w, win32::LPARAM l) {
  auto* data = reinterpret_cast<const win32::KBDLLHOOKSTRUCT*>(l);
  if (code == win32::kHC_ACTION && data->dwExtraInfo == kSuiteMark) {
    std::lock_guard lock(seen_mutex);
    seen.push_back({static_cast<UINT>(w), *data});
    return 1;
  }
  return win32::api().CallNextHookEx(0, code, w, l);
}

// Records the suite's events and lets them go on to the key state.
win32::LRESULT watching_hook(int code, win32::WPARAM w, win32::LPARAM l) {
  auto* data = reinterpret_cast<const win32::KBDLLHOOKSTRUCT*>(l);
  if (code == win32::kHC_ACTION && data->dwExtraInfo == kSuiteMark) {
    std::lock_guard lock(seen_mutex);
    seen.push_back({static_cast<UINT>(w), *data});
  }
  return win32::api().CallNextHookEx(0, code, w, l);
}

class InputWithHook : public InputConformance {
 protected:
  void SetUp() override {
    InputConformance::SetUp();
    std::lock_guard lock(seen_mutex);
    seen.clear();
  }
};

bool down(win32::Api& os, int vk) { return (os.GetAsyncKeyState(vk) & 0x8000) != 0; }

// SendInput: "The function returns the number of events that it successfully inserted into the
// keyboard or mouse input stream." Inserting is all it waits for: the foreground thread takes the
// keys from its queue later, so an application that is busy has not seen them yet.
TEST_F(InputConformance, SendInputReturnsOnceTheEventsAreQueuedNotWhenTheyWereHandled) {
  if (backend() == Backend::SimWin)
    GTEST_SKIP() << "SimWin's SendInput answers once the events are queued too, but its applications take "
                    "input on its one input thread and cannot be held busy one by one";
  auto target = open_key_target();
  target->hold();
  const std::vector<INPUT> keys{key_event('Q', false), key_event('Q', true)};
  const UINT sent = os().SendInput(keys);
  const auto before = target->arrivals();
  target->release();
  EXPECT_EQ(sent, 2u);
  EXPECT_TRUE(before.empty());
  const std::vector<Arrival> expected{{'Q', 0, false}, {0, u'q', false}, {'Q', 0, true}};
  EXPECT_TRUE(comes_true([&] { return target->arrivals().size() >= expected.size(); }));
  EXPECT_EQ(target->arrivals(), expected);
}

// KBDLLHOOKSTRUCT.vkCode and GetAsyncKeyState: the modifier keys have a left and a right key, and
// the system tells them apart ("VK_LCONTROL ... VK_RCONTROL"); KEYEVENTF_EXTENDEDKEY marks the
// right-hand Ctrl and Alt ("the scan code was preceded by a prefix byte that has the value 0xE0").
// An injected VK_CONTROL therefore is the left Ctrl, or the right one with the extended flag, and
// the unsided VK_CONTROL asks for either.
TEST_F(InputWithHook, InjectedUnsidedModifiersAreTheLeftKeysOrWithTheExtendedFlagTheRightOnes) {
  struct Case {
    WORD sent;
    DWORD flags;
    WORD sided;
    WORD other_side;
  };
  const Case cases[] = {
      {win32::kVK_CONTROL, 0, win32::kVK_LCONTROL, win32::kVK_RCONTROL},
      {win32::kVK_CONTROL, win32::kKEYEVENTF_EXTENDEDKEY, win32::kVK_RCONTROL, win32::kVK_LCONTROL},
      {win32::kVK_SHIFT, 0, win32::kVK_LSHIFT, win32::kVK_RSHIFT},
      {win32::kVK_MENU, 0, win32::kVK_LMENU, win32::kVK_RMENU},
      {win32::kVK_MENU, win32::kKEYEVENTF_EXTENDEDKEY, win32::kVK_RMENU, win32::kVK_LMENU},
  };
  HookThread hook(os(), watching_hook);
  ASSERT_NE(hook.hook(), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "vk " << c.sent << " flags " << c.flags);
    {
      std::lock_guard lock(seen_mutex);
      seen.clear();
    }
    ASSERT_EQ(os().SendInput(std::vector{key_event(c.sent, false, c.flags)}), 1u);
    EXPECT_TRUE(comes_true([&] { return down(os(), c.sided); }));
    EXPECT_TRUE(down(os(), c.sent));
    EXPECT_FALSE(down(os(), c.other_side));
    ASSERT_EQ(os().SendInput(std::vector{key_event(c.sent, true, c.flags)}), 1u);
    EXPECT_TRUE(comes_true([&] { return !down(os(), c.sent); }));
    const auto calls = seen_now();
    ASSERT_EQ(calls.size(), 2u);
    // What a hook sees the documentation leaves open: the sided key, or the key as sent; never the
    // other side's.
    for (const auto& call : calls) EXPECT_TRUE(call.data.vkCode == c.sided || call.data.vkCode == c.sent);
  }
}

// The asynchronous key state belongs to the whole input stream, not to a thread: GetAsyncKeyState
// "determines whether a key is up or down at the time the function is called", so a thread with
// no window and no queue sees an injected press and its release.
TEST_F(InputConformance, AnyThreadSeesTheAsynchronousKeyState) {
  constexpr WORD kKey = 0x87;  // F24: no application reacts to it
  ASSERT_EQ(os().SendInput(std::vector{key_event(kKey, false)}), 1u);
  bool seen_down = false;
  std::thread([&] { seen_down = comes_true([&] { return down(os(), kKey); }); }).join();
  ASSERT_EQ(os().SendInput(std::vector{key_event(kKey, true)}), 1u);
  bool seen_up = false;
  std::thread([&] { seen_up = comes_true([&] { return !down(os(), kKey); }); }).join();
  EXPECT_TRUE(seen_down);
  EXPECT_TRUE(seen_up);
}

// KEYBDINPUT with KEYEVENTF_UNICODE: "the system synthesizes a VK_PACKET keystroke"; wScan is the
// UTF-16 unit, so low-level hooks see vkCode VK_PACKET with the unit as scanCode, its release
// flagged LLKHF_UP like any key's. Each unit of a surrogate pair is an event of its own.
TEST_F(InputWithHook, UnicodeUnitsReachHooksAsPacketKeysWithTheUnitAsScanCode) {
  const std::u16string text = u"a\r\n\t\U0001F600";
  std::vector<INPUT> events;
  for (char16_t unit : text) {
    events.push_back(unit_event(unit, false));
    events.push_back(unit_event(unit, true));
  }
  HookThread hook(os(), recording_hook);
  ASSERT_NE(hook.hook(), 0u);
  ASSERT_EQ(os().SendInput(events), events.size());
  ASSERT_TRUE(comes_true([&] { return seen_now().size() == events.size(); }));
  const auto calls = seen_now();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    const bool up = i % 2 == 1;
    EXPECT_EQ(calls[i].data.vkCode, win32::kVK_PACKET);
    EXPECT_EQ(calls[i].data.scanCode, text[i / 2]);
    EXPECT_EQ(calls[i].message, up ? win32::kWM_KEYUP : win32::kWM_KEYDOWN);
    if (up)
      EXPECT_DOCUMENTED((calls[i].data.flags & win32::kLLKHF_UP) != 0, "input.unicode_release_without_up_flag");
    else
      EXPECT_EQ(calls[i].data.flags & win32::kLLKHF_UP, 0u);
    EXPECT_NE(calls[i].data.flags & win32::kLLKHF_INJECTED, 0u);
  }
}

// SendInput's KEYEVENTF_UNICODE: the foreground thread gets "a WM_KEYDOWN or WM_KEYUP message ...
// with wParam equal to VK_PACKET"; TranslateMessage then posts a WM_CHAR message with the unit
// given in wScan. Line breaks and tabs arrive as the units sent, and a
// surrogate pair as its two units in order.
TEST_F(InputConformance, UnicodeUnitsReachTheForegroundWindowAsTheSameCharacters) {
  const std::u16string text = u"a\r\n\t\U0001F600";
  std::vector<INPUT> events;
  for (char16_t unit : text) {
    events.push_back(unit_event(unit, false));
    events.push_back(unit_event(unit, true));
  }
  auto target = open_key_target();
  ASSERT_EQ(os().SendInput(events), events.size());
  std::vector<Arrival> expected;
  for (char16_t unit : text) expected.push_back({0, unit, false});
  EXPECT_TRUE(comes_true([&] { return target->arrivals().size() >= expected.size(); }));
  EXPECT_EQ(target->arrivals(), expected);
}

// WM_SYSKEYUP: "The DefWindowProc function sends a WM_SYSCOMMAND message to the top-level window if the F10
// key or the ALT key was released" (wParam SC_KEYMENU): Alt pressed and released with no key between
// activates the window's menu bar. Its thread is then in menu mode (GUITHREADINFO: GUI_INMENUMODE, "the
// thread is in menu mode"), and the menu loop takes the keyboard: the next keys type nothing into the
// window. Escape ends the mode, and keys reach the window again.
TEST_F(InputConformance, ALoneAltTapPutsTheMenuInChargeOfTheNextKeysUntilEscape) {
  auto target = open_key_target();
  auto in_menu = [&] {
    win32::GUITHREADINFO info;
    info.cbSize = win32::kGuiThreadInfoSize;
    return os().GetGUIThreadInfo(target->thread_id(), &info) && (info.flags & win32::kGUI_INMENUMODE) != 0;
  };
  auto tap = [&](WORD vk) { ASSERT_EQ(os().SendInput(std::vector{key_event(vk, false), key_event(vk, true)}), 2u); };
  auto pressed = [&](WORD vk) {
    const auto arrivals = target->arrivals();
    return std::count(arrivals.begin(), arrivals.end(), Arrival{vk, 0, false});
  };
  tap('A');
  ASSERT_TRUE(comes_true([&] { return pressed('A') == 1; }));
  EXPECT_FALSE(in_menu());

  tap(win32::kVK_MENU);
  EXPECT_TRUE(comes_true(in_menu));
  tap('Q');
  tap(win32::kVK_ESCAPE);
  EXPECT_TRUE(comes_true([&] { return !in_menu(); }));
  tap('W');
  EXPECT_TRUE(comes_true([&] { return pressed('W') == 1; }));
  EXPECT_EQ(pressed('Q'), 0);  // the menu had it
}

// The menu opens on Alt's release only when nothing came between its press and its release that ends the tap:
// a key pressed with Alt alone is a system key (WM_SYSKEYDOWN, "holds down the ALT key and then presses another
// key") and ends it, as does another key's release. With Ctrl down as well a press is a nonsystem key (how Ctrl+Alt
// types a layout's third-level characters), so a Ctrl pressed after Alt, as a chord's Ctrl while the user holds Alt,
// leaves the tap pending and the menu opens on Alt's release. Each sequence ends with Ctrl up and an A tap, which a
// menu takes.
TEST_F(InputConformance, WhatComesBetweenAnAltPressAndItsReleaseDecidesWhetherTheMenuOpens) {
  struct Step {
    WORD vk;
    bool up;
  };
  constexpr WORD kGuard = 0xE8;  // unassigned
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool menu;
  } cases[] = {
      {"Ctrl pressed after Alt", {{win32::kVK_LMENU, false}, {win32::kVK_CONTROL, false}, {win32::kVK_LMENU, true}}, true},
      {"an unassigned key tapped before Ctrl",
       {{win32::kVK_LMENU, false}, {kGuard, false}, {kGuard, true}, {win32::kVK_CONTROL, false}, {win32::kVK_LMENU, true}},
       false},
      {"an unassigned key tapped with Ctrl down",
       {{win32::kVK_LMENU, false}, {win32::kVK_CONTROL, false}, {kGuard, false}, {kGuard, true}, {win32::kVK_LMENU, true}},
       false},
      {"Alt pressed after Ctrl", {{win32::kVK_CONTROL, false}, {win32::kVK_LMENU, false}, {win32::kVK_LMENU, true}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto target = open_key_target();
    auto in_menu = [&] {
      win32::GUITHREADINFO info;
      info.cbSize = win32::kGuiThreadInfoSize;
      return os().GetGUIThreadInfo(target->thread_id(), &info) && (info.flags & win32::kGUI_INMENUMODE) != 0;
    };
    std::vector<INPUT> events;
    for (const auto& step : c.steps) events.push_back(key_event(step.vk, step.up));
    for (const auto& step : {Step{win32::kVK_CONTROL, true}, Step{'A', false}, Step{'A', true}})
      events.push_back(key_event(step.vk, step.up));
    ASSERT_EQ(os().SendInput(events), events.size());
    const auto arrivals = [&] { return target->arrivals(); };
    ASSERT_TRUE(comes_true([&] {
      const auto a = arrivals();
      return in_menu() || std::count(a.begin(), a.end(), Arrival{'A', 0, false}) == 1;
    }));
    EXPECT_EQ(in_menu(), c.menu);
    if (in_menu()) {
      ASSERT_EQ(os().SendInput(std::vector{key_event(win32::kVK_ESCAPE, false), key_event(win32::kVK_ESCAPE, true)}), 2u);
      EXPECT_TRUE(comes_true([&] { return !in_menu(); }));
    }
  }
}

// MapVirtualKeyExW under the US English layout: MAPVK_VK_TO_VSC answers the scan code without its
// prefix, MAPVK_VK_TO_VSC_EX "if the scan code is an extended scan code, the high byte of the
// returned value will contain either 0xE0 or 0xE1"; MAPVK_VSC_TO_VK "does not distinguish between
// left- and right-hand keys", MAPVK_VSC_TO_VK_EX does; MAPVK_VK_TO_CHAR answers the unshifted
// character; no translation answers 0.
TEST_F(InputConformance, VirtualKeysScanCodesAndCharactersMapByTheLayout) {
  const win32::HKL layout = os().GetKeyboardLayout(0);
  ASSERT_EQ(layout & 0xFFFF, 0x0409u) << "the suite needs the US English layout";
  struct Case {
    UINT code;
    UINT map;
    UINT expected;
    const char* difference;
  };
  const Case cases[] = {
      {'A', win32::kMAPVK_VK_TO_VSC, 0x1E, ""},
      {win32::kVK_LEFT, win32::kMAPVK_VK_TO_VSC, 0x4B, ""},
      {win32::kVK_RCONTROL, win32::kMAPVK_VK_TO_VSC_EX, 0xE01D, ""},
      {win32::kVK_LEFT, win32::kMAPVK_VK_TO_VSC_EX, 0xE04B, "input.vk_to_scan_code_without_extended_prefix"},
      {0x1E, win32::kMAPVK_VSC_TO_VK, 'A', ""},
      {0x2A, win32::kMAPVK_VSC_TO_VK, win32::kVK_SHIFT, ""},
      {0x1D, win32::kMAPVK_VSC_TO_VK_EX, win32::kVK_LCONTROL, ""},
      {0xE01D, win32::kMAPVK_VSC_TO_VK_EX, win32::kVK_RCONTROL, "input.extended_scan_code_to_left_key"},
      {'A', win32::kMAPVK_VK_TO_CHAR, 'A', ""},
      {'7', win32::kMAPVK_VK_TO_CHAR, '7', ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << std::hex << c.code << " map " << c.map);
    const UINT got = os().MapVirtualKeyExW(c.code, c.map, layout);
    SCOPED_TRACE(testing::Message() << "got " << std::hex << got);
    if (*c.difference)
      EXPECT_DOCUMENTED(got == c.expected, c.difference);
    else
      EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace ruva::conformance
