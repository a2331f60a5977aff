/*
 * Checks the key events the program injects to paste, copy and type, and their effect on a
 * simulated desktop. A chord runs on a second thread with its own KeySender while the test moves a
 * stepped clock; afterwards the test compares the log of injected events, the keys still down, the
 * editor's text and, where it matters, the clipboard. Faults in SendInput are set by call or by
 * the number of events accepted before the failure, which shows what the sender releases when it
 * is destroyed. The last test follows a paste through to the return of the user's clipboard.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "input/clipboard.hpp"
#include "input/key_sender.hpp"
#include "input/stepped_clock.hpp"
#include "input/support.hpp"
#include "util/utf.hpp"

using namespace ruva;
using namespace ruva::win32;
using namespace ruva::input;
using namespace std::chrono_literals;
using sim::Op;
using testing_support::error_of;
using testing_support::unicode_text;

namespace {

// The second number is the size of the whole batch, so each expected text also pins how many
// events go out in one call. The wording is that of error 5 and fits only faults with this code.
std::string denied(int inserted, int events) {
  return "SendInput sent " + std::to_string(inserted) + " of " + std::to_string(events) +
         " input events: OSError(5): Access is denied.";
}

std::string key_name(WORD vk) {
  switch (vk) {
    case kVK_LCONTROL: return "LCtrl";
    case kVK_RCONTROL: return "RCtrl";
    case kVK_LSHIFT: return "LShift";
    case kVK_RSHIFT: return "RShift";
    case kVK_LMENU: return "LAlt";
    case kVK_RMENU: return "RAlt";
    case kVK_LWIN: return "LWin";
    case kVK_RWIN: return "RWin";
    case kVK_INSERT: return "Insert";
    case kMenuGuardKey: return "Guard";
    // Letter keys have the codes of their ASCII capitals, so V (0x56) prints as itself. A key that
    // is no letter or digit needs a case above to be readable.
    default: return std::string(1, static_cast<char>(vk));
  }
}

// The events the program injected, as "LCtrl↓ V↓ V↑ LCtrl↑"; characters as 'x'.
std::string injected(const std::vector<sim::InputRecord>& log) {
  std::string out;
  for (const auto& event : log) {
    // The log also holds the user's own key events, which are left out here.
    if (!event.injected) continue;
    if (!out.empty()) out += ' ';
    // An event without a virtual key carries one UTF-16 unit of typed text. Half of a surrogate
    // pair is no character by itself, hence the lossy conversion.
    if (event.vk == 0)
      out += "'" + util::utf16_to_utf8_lossy(std::u16string(1, event.unit)) + "'";
    else
      out += key_name(event.vk);
    out += event.up ? "↑" : "↓";
  }
  return out;
}

std::string names(const std::vector<WORD>& keys) {
  std::string out;
  for (WORD vk : keys) out += (out.empty() ? "" : " ") + key_name(vk);
  return out;
}

// A desktop with an editor in the foreground ("world" selected) and "pasted" on the clipboard.
struct EditorDesktop {
  testing_support::SteppedClock stepped;  // a chord waits on it for the user's modifiers
  util::ScopedClock use_stepped{stepped};
  testing_support::EndLateCopyWatches end_watches;
  sim::SimWin os;
  ScopedApi use_os{os};
  std::shared_ptr<sim::apps::TextEditor> editor =
      os.add_text_editor({.text = u"hello world", .selection_start = 6, .selection_end = 11});

  EditorDesktop() {
    // Input already sent is handled before time moves, so that no wait runs out ahead of it.
    stepped.before_move = [this] { os.wait_input_idle(); };
    os.set_foreground(editor->window());
    os.copy_as_other_program({.items = {{kCF_UNICODETEXT, unicode_text(u"pasted")}}});
  }
  // Runs `chord` with a key sender of its own on another thread, moving time for its waits; the
  // desktop has handled all it sent when this returns.
  util::Result<void> send(const std::function<util::Result<void>(KeySender&)>& chord) {
    // The sender is destroyed when the lambda returns, before the result can be fetched, so the
    // log also holds the releases made by its disposal.
    auto done = std::async(std::launch::async, [&] {
      KeySender sender;
      return chord(sender);
    });
    auto result = stepped.run(done);
    os.wait_input_idle();
    return result;
  }
  void user_holds(const std::vector<WORD>& keys) {
    for (WORD vk : keys) os.user_key_down(vk);
    os.wait_input_idle();  // the key state saw them before the chord checks it
  }
  // Needs Unicode text on the clipboard. The units are copied up to the first NUL while the
  // clipboard is open, since the pointer must not be used after it is closed.
  std::string clipboard_text() {
    os.OpenClipboard(0);
    std::u16string units(reinterpret_cast<const char16_t*>(os.GlobalLock(os.GetClipboardData(kCF_UNICODETEXT))));
    os.CloseClipboard();
    return util::utf16_to_utf8_lossy(units);
  }
  void expect_every_event_is_ours() {
    for (const auto& event : os.input_log())
      if (event.injected) {
        EXPECT_EQ(event.extra_info, KEY_SENDER_EXTRA_INFO);
      }
  }
};

// Held Alt or Windows keys would change the chord, so they are lifted in its course. Lifting one
// by itself would open a menu or Start, so the guard key is tapped and Ctrl pressed first: with
// Alt held, Ctrl+V goes out as guard down and up, Ctrl down, Alt up, then V. The two counters
// checked below, menu activations and Start openings, must stay at zero.
TEST(KeyChords, HeldModifiersDoNotTurnAChordIntoAnother) {
  using Chord = std::function<util::Result<void>(KeySender&)>;
  const Chord paste = [](KeySender& s) { return send_control_paste(s, false); };
  const Chord paste_plain = [](KeySender& s) { return send_control_paste(s, true); };
  const Chord shift_insert = [](KeySender& s) { return send_shift_insert(s); };
  const Chord copy = [](KeySender& s) { return send_copy_chord(s); };
  struct Case {
    const char* what;
    std::vector<WORD> held;
    Chord chord;
    std::string events;
    // A modifier that was lifted is not pressed again, so it is missing here. Left Ctrl in the
    // copy row and left Shift in the typed row stay down: copy makes use of the held Ctrl, and
    // typed characters do not depend on Shift.
    std::string still_down;  // after the sender is disposed of
    // The selected "world" is replaced by what is pasted or typed, and a copy leaves it alone.
    std::u16string text;     // the editor's
    std::string clipboard;
  } cases[] = {
      {"Ctrl+V, Alt held", {kVK_LMENU}, paste, "Guard↓ Guard↑ LCtrl↓ LAlt↑ V↓ V↑ LCtrl↑", "", u"hello pasted", "pasted"},
      {"Ctrl+Shift+V, Windows key held", {kVK_LWIN}, paste_plain, "Guard↓ Guard↑ LCtrl↓ LWin↑ LShift↓ V↓ V↑ LShift↑ LCtrl↑", "",
       u"hello pasted", "pasted"},
      {"copy, Ctrl held", {kVK_LCONTROL}, copy, "C↓ C↑", "LCtrl", u"hello world", "world"},
      {"copy, nothing held", {}, copy, "LCtrl↓ C↓ C↑ LCtrl↑", "", u"hello world", "world"},
      {"Shift+Insert, nothing held", {}, shift_insert, "LCtrl↓ LCtrl↑ LShift↓ Insert↓ Insert↑ LShift↑", "",
       u"hello pasted", "pasted"},
      {"Shift+Insert, left Ctrl held", {kVK_LCONTROL}, shift_insert, "LCtrl↓ LCtrl↑ LShift↓ Insert↓ Insert↑ LShift↑", "",
       u"hello pasted", "pasted"},
      {"Shift+Insert, right Ctrl and Alt held", {kVK_RCONTROL, kVK_LMENU}, shift_insert,
       "Guard↓ Guard↑ LCtrl↓ LAlt↑ LCtrl↑ RCtrl↑ LShift↓ Insert↓ Insert↑ LShift↑", "", u"hello pasted", "pasted"},
      {"typed text, Shift held", {kVK_LSHIFT}, [](KeySender&) { return send_typed_text("ok"); },
       "'o'↓ 'o'↑ 'k'↓ 'k'↑", "LShift", u"hello ok", "pasted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EditorDesktop desktop;
    desktop.user_holds(c.held);
    // Taken after the user's keys are down, so only the chord itself is timed.
    const auto start = desktop.stepped.now();
    EXPECT_EQ(error_of(desktop.send(c.chord)), "<ok>");
    // Sent under the clipboard operation lock, a chord waits for nothing: the wait for the user's
    // hands comes before the lock.
    EXPECT_EQ(desktop.stepped.now() - start, util::Clock::Duration::zero());
    EXPECT_EQ(injected(desktop.os.input_log()), c.events);
    EXPECT_EQ(names(desktop.os.keys_down()), c.still_down);
    EXPECT_EQ(desktop.editor->text(), c.text);
    EXPECT_EQ(desktop.editor->menu_activations(), 0u);
    EXPECT_EQ(desktop.os.start_menu_openings(), 0u);
    desktop.expect_every_event_is_ours();
    EXPECT_EQ(desktop.clipboard_text(), c.clipboard);
    if (c.clipboard == "world") {
      EXPECT_EQ(desktop.os.GetClipboardOwner(), desktop.editor->window());  // the editor copied
    }
  }
}

TEST(KeyChords, FailuresAreTextsAndNoKeyStaysDown) {
  struct Case {
    const char* what;
    std::vector<WORD> held;
    std::function<util::Result<void>(KeySender&)> chord;
    // The accepted count is how many events of the batch go in before the failure; left out, none
    // does. With 1 of 4 accepted in Ctrl+V, Ctrl went down and V is the first key refused, so the
    // error names V.
    sim::Failure failure;
    std::string error;
    // Includes the releases at disposal: in the first row the Ctrl key-up comes from there, not
    // from the batch that failed.
    std::string events;
  } cases[] = {
      {"V down fails", {}, [](KeySender& s) { return send_control_paste(s, false); }, {.code = 5, .accepted = 1},
       "V key-down failed: " + denied(1, 4), "LCtrl↓ LCtrl↑"},
      {"held keys cannot be lifted after the guard", {kVK_LWIN, kVK_LMENU},
       [](KeySender& s) { return release_held_modifiers(s); }, {.code = 5, .accepted = 2},
       "LAlt key-up failed: " + denied(2, 4), "Guard↓ Guard↑"},
      {"the menu guard fails: nothing is lifted", {kVK_LMENU}, [](KeySender& s) { return release_held_modifiers(s); },
       {.code = 5}, "Menu guard key-down failed: " + denied(0, 3), ""},
      {"copy: Ctrl down fails", {}, [](KeySender& s) { return send_copy_chord(s); }, {.code = 5},
       "Ctrl key-down failed: " + denied(0, 4), ""},
      {"copy: C down fails", {}, [](KeySender& s) { return send_copy_chord(s); }, {.code = 5, .accepted = 1},
       "C key-down failed: " + denied(1, 4), "LCtrl↓ LCtrl↑"},
      {"copy: C up and Ctrl up fail", {}, [](KeySender& s) { return send_copy_chord(s); }, {.code = 5, .accepted = 2},
       "C key-up failed: " + denied(2, 4), "LCtrl↓ C↓ LCtrl↑ C↑"},  // the disposal releases both, in the order pressed
      {"Shift+Insert: the Insert tap fails", {}, [](KeySender& s) { return send_shift_insert(s); },
       {.code = 5, .accepted = 3}, "Insert key-down failed: " + denied(3, 6), "LCtrl↓ LCtrl↑ LShift↓ LShift↑"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EditorDesktop desktop;
    desktop.user_holds(c.held);
    // The fault is used up by the chord's own call, so the releases at disposal go through.
    desktop.os.faults().fail(Op::SendInput, c.failure);
    EXPECT_EQ(error_of(desktop.send(c.chord)), c.error);
    EXPECT_EQ(injected(desktop.os.input_log()), c.events);
    // Just the user's keys may be down. In the rows with held keys the failure comes before any of
    // them is lifted, so they are all still there.
    EXPECT_EQ(names(desktop.os.keys_down()), names(c.held));
    EXPECT_EQ(desktop.editor->text(), u"hello world");
  }
}

// The user presses Alt while a chord goes out (the second press of a shortcut, say): whichever of the
// chord's calls is slow, the press lands before the chord or after it, never among its keys, where it
// would turn Ctrl+V into Ctrl+Alt+V and lose the paste.
TEST(KeyChords, NoKeyOfTheUsersLandsInsideAChord) {
  using Chord = std::function<util::Result<void>(KeySender&)>;
  const std::pair<const char*, Chord> chords[] = {
      {"copy", [](KeySender& s) { return send_copy_chord(s); }},
      {"Ctrl+V", [](KeySender& s) { return send_control_paste(s, false); }},
      {"Ctrl+Shift+V", [](KeySender& s) { return send_control_paste(s, true); }},
      {"Shift+Insert", [](KeySender& s) { return send_shift_insert(s); }},
  };
  for (const auto& [what, chord] : chords) {
    // The longest of these chords has six events, so even if it went out one event per call, each
    // call would get its turn at being slow.
    for (unsigned slow_call = 1; slow_call <= 6; ++slow_call) {
      SCOPED_TRACE(std::string(what) + ", slow call " + std::to_string(slow_call));
      EditorDesktop desktop;
      desktop.os.faults().delay(Op::SendInput, {.from_call = slow_call, .duration = 1ms});
      desktop.stepped.on_wait = [&, done = false]() mutable {
        // The callback may run at several waits, but the user presses Alt only once. The flag
        // lives in the lambda and keeps its value between calls.
        if (std::exchange(done, true)) return;
        desktop.os.user_key_down(kVK_LMENU);
      };
      (void)desktop.send(chord);
      desktop.stepped.on_wait = nullptr;
      const auto log = desktop.os.input_log();
      // The first index starts past the end, so the assertion fails if nothing was injected.
      // Otherwise the two indexes enclose the program's events, and a user event between them
      // means that Alt got inside the chord.
      std::size_t first = log.size(), last = 0;
      for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].injected) first = std::min(first, i), last = i;
      ASSERT_LT(first, log.size());
      for (std::size_t i = first; i <= last; ++i) EXPECT_TRUE(log[i].injected) << "the user's key at " << i;
    }
  }
}

TEST(KeyChords, TypedTextArrivesUnchangedFromOneBatch) {
  EditorDesktop desktop;
  auto& os = desktop.os;
  os.faults().fail(Op::SendInput, {.from_call = 2, .times = sim::until_cleared, .code = 5});  // one call only
  ASSERT_EQ(error_of(desktop.send([](KeySender&) { return send_typed_text("héllo 👍"); })), "<ok>");
  EXPECT_EQ(desktop.editor->text(), u"hello héllo 👍");
  EXPECT_EQ(os.input_log().size(), 16u);  // 8 UTF-16 units (the emoji is a surrogate pair), down and up
  desktop.expect_every_event_is_ours();

  // The earlier fault lasts until it is cleared and would get in the way of the next send.
  os.faults().clear(Op::SendInput);
  // The nine characters of "more text" make 18 events. Unlike the errors of the chords, this one
  // names no key.
  os.faults().fail(Op::SendInput, {.code = 5, .accepted = 3});
  EXPECT_EQ(error_of(desktop.send([](KeySender&) { return send_typed_text("more text"); })),
            "SendInput failed: SendInput sent 3 of 18 input events: OSError(5): Access is denied.");
}

// A NUL is not typed: it is dropped, as on the clipboard, and the rest arrives.
TEST(KeyChords, TypedTextLosesItsNulCharacters) {
  EditorDesktop desktop;
  const auto records = [] {
    return testing_support::diagnostics_records("Dropped 2 NUL characters from the text").size();
  };
  // Records of earlier tests may be in the log, so only the increase counts: one record for both
  // characters.
  const std::size_t before = records();
  // The length is given because a plain literal would end at its first NUL and leave an empty
  // text.
  ASSERT_EQ(error_of(desktop.send([](KeySender&) { return send_typed_text(std::string("\0a\0b", 4)); })), "<ok>");
  EXPECT_EQ(desktop.editor->text(), u"hello ab");
  EXPECT_EQ(desktop.os.input_log().size(), 4u);  // a and b, down and up
  EXPECT_EQ(records(), before + 1);
}

TEST(KeySenderDisposal, ReleasesPressedKeysAndHeldScanCodesEvenAfterAFailedRelease) {
  struct Case {
    const char* what;
    bool first_release_fails;
    // Here the releases come in the order of pressing, for the named key and the raw scan codes
    // alike.
    std::string events;
    std::string still_down;
  } cases[] = {
      {"all released", false, "LCtrl↓ RCtrl↓ LShift↓ LCtrl↑ RCtrl↑ LShift↑", ""},
      {"the first release fails", true, "LCtrl↓ RCtrl↓ LShift↓ RCtrl↑ LShift↑", "LCtrl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimWin desktop;
    ScopedApi use_desktop(desktop);
    {
      // The sender lives only in this block; its destructor makes the releases that are compared
      // afterwards.
      KeySender sender;
      ASSERT_TRUE(sender.keys(std::vector<KeyStep>{{Key::Control, Direction::Press}}));
      ASSERT_TRUE(sender.raw(0xE01D, Direction::Press));  // right Ctrl: an extended scan code
      ASSERT_TRUE(sender.raw(0x2A, Direction::Press));    // left Shift
      desktop.wait_input_idle();
      // Listed by rising virtual-key code (0xA0, 0xA2, 0xA3), which is why left Shift comes first
      // although it was pressed last.
      EXPECT_EQ(names(desktop.keys_down()), "LShift LCtrl RCtrl");
      // Set after the presses, so the fault meets the first release at disposal. Left Ctrl then
      // stays down, while the other two must still be released.
      if (c.first_release_fails) desktop.faults().fail(Op::SendInput, {.code = 5});
    }
    desktop.wait_input_idle();
    EXPECT_EQ(injected(desktop.input_log()), c.events);
    EXPECT_EQ(names(desktop.keys_down()), c.still_down);
    for (const auto& event : desktop.input_log()) EXPECT_EQ(event.extra_info, KEY_SENDER_EXTRA_INFO);
  }
}

using PasteScenario = testing_support::ClipboardTest;

// The road of a text action's answer: written, pasted, and the user's clipboard back 2 s later.
TEST_F(PasteScenario, WrittenAndPastedThenTheUsersClipboardComesBack) {
  auto editor = os.add_text_editor({.text = u"world", .selection_start = 0, .selection_end = 5});
  os.set_foreground(editor->window());
  user_copies_three_formats();
  const auto users = clipboard();
  {
    // The lock is held from the snapshot until the restore is scheduled, so that no other
    // clipboard operation that takes it can come between the snapshot, the write and the paste.
    auto guard = clipboard_operation_lock();
    ASSERT_TRUE(guard);
    auto snapshot = preserve_clipboard();
    ASSERT_TRUE(snapshot);
    auto written = write_clipboard_text_html("hello", std::nullopt, false);
    ASSERT_TRUE(written);
    KeySender sender;
    ASSERT_EQ(error_of(send_control_paste(sender, false)), "<ok>");
    // The snapshot and the lock move into the scheduled restore; neither may be used here
    // afterwards.
    schedule_clipboard_restore({std::move(*snapshot), *written}, std::move(*guard));
  }
  os.wait_input_idle();
  EXPECT_EQ(editor->text(), u"hello");
  // The restore must already be waiting on the clock when time moves, or the 2 s would pass before
  // its wait began and the test would hang.
  clock.wait_for_waiters(1);
  clock.advance(2s);
  wait_for_deferred_restores();
  EXPECT_EQ(clipboard(), users);
}

}  // namespace
