/*
 * Checks how the simulated desktop treats injected and user keys, from key state and the input log
 * to what a focused text editor does with them. The tests queue events with SendInput or the
 * user_key calls, wait for the input to go idle, and then read the results; without that wait the
 * events may still be queued. Menu taps, partly accepted input, keyboard layout lookups and the
 * editor's copy, paste and typing rules are covered. Each test builds its own desktop, so key
 * state and clipboard do not carry over.
 */
#include <gtest/gtest.h>

#include <vector>

#include "input/support.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
using namespace ruva::win32;
using sim::Op;

namespace {

// The default extra value of 7 marks an event as this test's own, so the input log can tell it
// from a user's key, which carries 0.
INPUT key(WORD vk, bool up, ULONG_PTR extra_info = 7) {
  INPUT event;
  event.ki.wVk = vk;
  event.ki.dwFlags = up ? kKEYEVENTF_KEYUP : 0;
  event.ki.dwExtraInfo = extra_info;
  return event;
}

// The top bit of the 16-bit answer says whether the key is down now.
bool held(sim::SimWin& os, int vk) { return (static_cast<std::uint16_t>(os.GetAsyncKeyState(vk)) & 0x8000) != 0; }


TEST(SimWinInput, AnInjectedKeyUpClearsAKeyTheUserHolds) {
  sim::SimWin os;
  os.user_key_down(kVK_CONTROL);
  os.wait_input_idle();
  EXPECT_TRUE(held(os, kVK_CONTROL));
  // The generic Ctrl is stored as the left key, so the generic and the left code both read as down
  // while the right one does not.
  EXPECT_TRUE(held(os, kVK_LCONTROL));
  EXPECT_FALSE(held(os, kVK_RCONTROL));

  // The selected x makes the two outcomes differ: a typed c replaces it, while a copy would leave
  // it and change the clipboard sequence number.
  auto editor = os.add_text_editor({.text = u"x", .selection_start = 0, .selection_end = 1});
  os.set_foreground(editor->window());
  const INPUT up[] = {key(kVK_CONTROL, true)};
  ASSERT_EQ(os.SendInput(up), 1u);
  os.wait_input_idle();  // SendInput answers once the event is queued
  EXPECT_FALSE(held(os, kVK_CONTROL));
  EXPECT_EQ(os.input_log(), (std::vector<sim::InputRecord>{{kVK_LCONTROL, 0, false, false, 0},
                                                           {kVK_LCONTROL, 0, true, true, 7}}));
  // The user's C, their Ctrl still down on the keyboard, goes without it: a c typed, no copy.
  const DWORD sequence = os.GetClipboardSequenceNumber();
  os.user_key_down('C');
  os.user_key_up('C');
  os.wait_input_idle();
  EXPECT_EQ(editor->text(), u"c");
  EXPECT_EQ(os.GetClipboardSequenceNumber(), sequence);
}

TEST(SimWinInput, TheShellOpensMenusOnALoneAltOrWindowsTap) {
  // The last two fields count how often each menu must have opened after the whole key sequence.
  struct Case {
    const char* what;
    std::vector<std::pair<WORD, bool>> keys;  // key, up
    unsigned start_menu;
    unsigned app_menu;
  } cases[] = {
      {"lone Windows tap", {{kVK_LWIN, false}, {kVK_LWIN, true}}, 1, 0},
      {"lone Alt tap", {{kVK_MENU, false}, {kVK_MENU, true}}, 0, 1},
      // Ctrl pressed with Alt down is no system key and leaves the tap pending.
      {"Alt up after Ctrl went down", {{kVK_MENU, false}, {kVK_CONTROL, false}, {kVK_MENU, true}}, 0, 1},
      {"Alt up after a key tapped with Ctrl down",
       {{kVK_MENU, false}, {kVK_CONTROL, false}, {'V', false}, {'V', true}, {kVK_MENU, true}, {kVK_CONTROL, true}}, 0, 0},
      {"Alt tapped while Ctrl is down", {{kVK_CONTROL, false}, {kVK_MENU, false}, {kVK_MENU, true}, {kVK_CONTROL, true}}, 0, 0},
      {"Windows+V", {{kVK_LWIN, false}, {'V', false}, {'V', true}, {kVK_LWIN, true}}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimWin os;
    auto editor = os.add_text_editor({});
    os.set_foreground(editor->window());
    std::vector<INPUT> events;
    for (auto [vk, up] : c.keys) events.push_back(key(vk, up));
    ASSERT_EQ(os.SendInput(events), events.size());
    os.wait_input_idle();
    EXPECT_EQ(os.start_menu_openings(), c.start_menu);
    EXPECT_EQ(editor->menu_activations(), c.app_menu);
    // Opening a menu does not swallow keys: the editor receives every event of the row.
    EXPECT_EQ(editor->received().size(), events.size());
  }
}

TEST(SimWinInput, SendInputFailsACallOrLetsOnlySomeEventsIn) {
  sim::SimWin os;
  const INPUT tap[] = {key('A', false), key('A', true), key('B', false), key('B', true)};
  // Both rules are added before the first call, so their 2 and 3 count the same three calls: one
  // goes through, one fails outright, one is cut short.
  os.faults().fail(Op::SendInput, {.from_call = 2, .code = kERROR_ACCESS_DENIED});
  os.faults().fail(Op::SendInput, {.from_call = 3, .code = kERROR_ACCESS_DENIED, .accepted = 3});
  EXPECT_EQ(os.SendInput(tap), 4u);
  EXPECT_EQ(os.SendInput(tap), 0u);
  EXPECT_EQ(os.GetLastError(), kERROR_ACCESS_DENIED);
  EXPECT_EQ(os.SendInput(tap), 3u);
  EXPECT_EQ(os.GetLastError(), kERROR_ACCESS_DENIED);
  os.wait_input_idle();
  // Four events from the first call, none from the second and three from the third.
  EXPECT_EQ(os.input_log().size(), 7u);
  EXPECT_TRUE(held(os, 'B'));  // its key-up never got in
}

TEST(SimWinInput, TheUsEnglishLayoutMapsKeysAndScanCodes) {
  sim::SimWin os;
  const HKL layout = os.GetKeyboardLayout(0);
  EXPECT_EQ(layout, 0x04090409u);
  struct Case {
    // 0x1D and 0xE01D differ only in the extended prefix, which selects the right Ctrl. The plain
    // VSC_TO_VK map gives Shift without a side, and a scan code with no key maps to 0.
    UINT code, map_type, expected;
  } cases[] = {
      {0x1D, kMAPVK_VSC_TO_VK_EX, kVK_LCONTROL},
      {0xE01D, kMAPVK_VSC_TO_VK_EX, kVK_RCONTROL},
      {0xE052, kMAPVK_VSC_TO_VK_EX, kVK_INSERT},
      {0x36, kMAPVK_VSC_TO_VK, kVK_SHIFT},
      {'V', kMAPVK_VK_TO_VSC, 0x2F},
      {kVK_INSERT, kMAPVK_VK_TO_VSC_EX, 0xE052},
      {kVK_CONTROL, kMAPVK_VK_TO_VSC, 0x1D},
      {'C', kMAPVK_VK_TO_CHAR, 'C'},
      {0x7F, kMAPVK_VSC_TO_VK_EX, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(os.MapVirtualKeyExW(c.code, c.map_type, layout), c.expected) << std::hex << c.code << " " << c.map_type;
  EXPECT_EQ(os.MapVirtualKeyExW(0x1D, kMAPVK_VSC_TO_VK_EX, 0x04070407), 0u);  // a layout the desktop lacks
}

TEST(SimWinTextEditor, CopiesItsSelectionAsOwnerAndPastesTheTextAsRead) {
  sim::SimWin os;
  // Start and end are equal, so this is a caret between "one " and "two" with nothing selected.
  auto editor = os.add_text_editor({.text = u"one two", .selection_start = 4, .selection_end = 4, .rich = true});
  os.set_foreground(editor->window());
  const UINT html = os.RegisterClipboardFormatW(u"HTML Format");
  // The length of 7 is given because the string constructor would otherwise stop at the embedded
  // NUL, and the "off" behind it would never reach the clipboard.
  os.copy_as_other_program({.items = {{kCF_UNICODETEXT, testing_support::unicode_text(std::u16string(u"cut\0off", 7))}, {html, {'<', 'p', '>'}}}});
  const DWORD before = os.GetClipboardSequenceNumber();
  // Presses the modifiers, taps the key, releases the modifiers and waits until the editor has
  // handled it all. A failed ASSERT in here leaves only the lambda, not the test.
  auto chord = [&](std::vector<WORD> modifiers, WORD vk) {
    std::vector<INPUT> events;
    for (WORD m : modifiers) events.push_back(key(m, false));
    events.push_back(key(vk, false));
    events.push_back(key(vk, true));
    for (WORD m : modifiers) events.push_back(key(m, true));
    ASSERT_EQ(os.SendInput(events), events.size());
    os.wait_input_idle();
  };

  chord({kVK_CONTROL}, 'C');  // an empty selection copies nothing
  EXPECT_EQ(os.GetClipboardSequenceNumber(), before);
  chord({kVK_CONTROL}, 'V');  // the text ends at its NUL, as every reader of CF_UNICODETEXT has it
  chord({kVK_CONTROL, kVK_SHIFT}, 'V');
  chord({kVK_SHIFT}, kVK_INSERT);
  chord({kVK_CONTROL, kVK_SHIFT}, kVK_INSERT);  // not a paste
  chord({kVK_CONTROL, kVK_MENU}, 'V');         // AltGr+V, not a paste
  // Three of the five V and Insert chords paste, each adding "cut" at the caret: Ctrl+V,
  // Ctrl+Shift+V and Shift+Insert.
  EXPECT_EQ(editor->text(), u"one cutcutcuttwo");
  EXPECT_EQ(editor->pasted_html(), (std::vector<std::string>{"<p>", "<p>"}));  // Ctrl+Shift+V pastes plain text

  // With the Unicode flag wScan carries a UTF-16 unit rather than a scan code. The press types it
  // and the release adds nothing, so one "!" appears.
  const INPUT typed[] = {{.ki = {.wScan = u'!', .dwFlags = kKEYEVENTF_UNICODE}},
                         {.ki = {.wScan = u'!', .dwFlags = kKEYEVENTF_UNICODE | kKEYEVENTF_KEYUP}}};
  ASSERT_EQ(os.SendInput(typed), 2u);
  os.wait_input_idle();
  EXPECT_EQ(editor->text(), u"one cutcutcut!two");
  // Keys its message loop translates: a digit, Shift and a letter, Ctrl+J (a line feed) and Enter
  // as line breaks; Alt+4 types nothing.
  chord({}, '4');
  chord({kVK_SHIFT}, 'A');
  chord({kVK_CONTROL}, 'J');
  chord({}, kVK_RETURN);
  chord({kVK_MENU}, '4');
  EXPECT_EQ(editor->text(), u"one cutcutcut!4A\r\n\r\ntwo");

  // Select "one" and copy it: the editor's window owns the clipboard now.
  auto selecting = os.add_text_editor({.text = u"one", .selection_start = 0, .selection_end = 3});
  os.set_foreground(selecting->window());
  chord({kVK_CONTROL}, 'C');
  EXPECT_EQ(os.GetClipboardOwner(), selecting->window());
  // The copy replaced the earlier text and HTML pair with a single text item.
  EXPECT_EQ(os.clipboard_content().size(), 1u);
  EXPECT_EQ(os.clipboard_content()[0].bytes, testing_support::unicode_text(u"one"));

  // The hold lasts as long as this variable, so it must stay named until the paste has been tried.
  auto held = os.faults().hold(Op::OpenClipboard);
  chord({kVK_CONTROL}, 'V');
  EXPECT_EQ(selecting->failed_pastes(), 1u);
  // "one" is still selected, so a paste that went through would have replaced it.
  EXPECT_EQ(selecting->text(), u"one");
}

}  // namespace
