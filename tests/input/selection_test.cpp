#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "input/clipboard.hpp"
#include "input/dropfiles.hpp"
#include "input/key_sender.hpp"
#include "input/keyboard_hook.hpp"
#include "input/selection.hpp"
#include "input/target_checks.hpp"
#include "input/stepped_clock.hpp"
#include "input/support.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"
#include "win32/sim/apps/file_manager.hpp"

using namespace ruva;
using namespace ruva::win32;
using namespace ruva::input;
using namespace std::chrono_literals;
using sim::Op;
using testing_support::bytes;
using testing_support::error_of;
using testing_support::unicode_text;
using Result = SelectionProbeResult;

namespace {

const std::string kSelectionDenied = "OSError(5): Access is denied.";

// The record of one probe: its message, level and OperationTiming.
struct Record {
  std::string message, level, status_error;
  std::uint64_t duration_ms = 0;
  bool failed = false;
};

class Probe : public testing_support::ClipboardTest {
 protected:
  Probe() {
    stepped.before_move = [this] { os.wait_input_idle(); };  // the target takes its input at once
    park_watch();
  }
  ~Probe() override { run_watch(); }  // no watch outlives the clock it waits on
  // The looks of a watch for late copies (every 25 ms) wait until a test lets them run, so that
  // they cannot move the clock a probe's timing is read on.
  void park_watch() { stepped.set_park([](util::Clock::Duration wait) { return wait == 25ms; }); }
  void run_watch() {
    stepped.release_parked();
    auto watched = std::async(std::launch::async, wait_for_deferred_restores);
    stepped.run(watched);
    park_watch();
  }

  testing_support::SteppedClock stepped;
  util::ScopedClock use_stepped{stepped};

  std::shared_ptr<sim::apps::TextEditor> editor(std::u16string selected, sim::apps::CopyBehaviour copy = {},
                                                std::u16string image = u"C:\\Windows\\System32\\notepad.exe") {
    auto e = os.add_text_editor({.text = selected, .selection_start = 0, .selection_end = selected.size(),
                                 .image_path = image, .copy = copy});
    os.set_foreground(e->window());
    return e;
  }

  // Runs the probe on its own thread, moving time to each of its waits; notes when it ended.
  util::Result<Result> probe(bool foreground = true, bool allow_same = false,
                             std::optional<DWORD> expected = std::nullopt) {
    probe_start = stepped.now();
    auto done = std::async(std::launch::async, [&] {
      if (foreground) return probe_foreground_selection();
      auto guard = clipboard_operation_lock();
      return probe_selection(allow_same, expected);
    });
    auto result = stepped.run(done);
    probe_end = stepped.now();
    os.wait_input_idle();
    return result;
  }
  util::Clock::Duration took() const { return probe_end - probe_start; }

  // Milliseconds of each copy chord after the first.
  static std::vector<long> chord_offsets(const sim::apps::TextEditor& e) {
    std::vector<long> out;
    auto times = e.copy_chord_times();
    for (auto t : times) out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t - times[0]).count());
    return out;
  }

  // The probe records ("selection ...") written since the test began.
  std::vector<Record> records() {
    std::vector<Record> out;
    for (const auto& line : testing_support::all_diagnostics_records()) {
      auto r = nlohmann::json::parse(line);
      std::string message = r.value("message", "");
      if (r.value("module", "") != "selection") continue;
      if (seen_records > 0) {
        --seen_records;
        continue;
      }
      const auto& fields = r["fields"];
      out.push_back(Record{message, r.value("level", ""),
                           fields["status"].is_object() ? fields["status"].value("error", "") : "",
                           fields.value("durationMs", std::uint64_t{0}), fields["status"].is_object()});
      EXPECT_EQ(r.value("category", ""), "platform_call");
      EXPECT_EQ(fields.value("name", ""), "selected_context");
    }
    return out;
  }
  void SetUp() override {
    seen_records = 0;
    for (const auto& line : testing_support::all_diagnostics_records())
      if (nlohmann::json::parse(line).value("module", "") == "selection") ++seen_records;
  }

  std::size_t seen_records = 0;
  util::Clock::Instant probe_start{}, probe_end{};
};

TEST(NormalizeProbeText, TrimsOnlyNulCrAndLfAndRefusesBlankText) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"\r\nhello\r\n", "hello"},
      {std::string("\0\n\r x \t", 7), " x \t"},
      {"a\r\nb", "a\r\nb"},
      {"   ", std::nullopt},
      {"\r\n\t\xE2\x80\x83\r\n", std::nullopt},  // an em space is Unicode white space
      {"", std::nullopt},
      {"\xC2\xA0x", "\xC2\xA0x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_probe_text(c.in), c.out) << c.in;
}

TEST(DropFiles, ReadsWideAndNarrowListsAndRefusesMalformedBlocks) {
  auto wide = sim::apps::hdrop_bytes({u"C:\\a.txt", u"C:\\b\xD800.txt"});
  // A lone surrogate is kept as the file has it (WTF-8), so that the file still opens.
  EXPECT_EQ(parse_dropfiles(wide), (std::vector<std::string>{"C:\\a.txt", "C:\\b\xED\xA0\x80.txt"}));

  std::vector<std::uint8_t> narrow(20, 0);
  narrow[0] = 20;
  for (char c : std::string("C:\\caf\xE9\0D:\\x\0\0", 14)) narrow.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(parse_dropfiles(narrow), (std::vector<std::string>{"C:\\caf\xC3\xA9", "D:\\x"}));

  std::vector<std::u16string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(u"C:\\f" + std::u16string(1, static_cast<char16_t>(u'a' + i)));
  auto first_ten = parse_dropfiles(sim::apps::hdrop_bytes(twelve));
  ASSERT_TRUE(first_ten);
  EXPECT_EQ(first_ten->size(), 10u);
  EXPECT_EQ(first_ten->back(), "C:\\fj");
  EXPECT_EQ(parse_dropfiles(sim::apps::hdrop_bytes({})), std::vector<std::string>{});

  auto cut = wide;
  cut.resize(cut.size() - 2);  // the list's closing zero is missing
  auto inside_header = wide;
  inside_header[0] = 8;
  auto past_end = wide;
  past_end[0] = static_cast<std::uint8_t>(wide.size());
  auto unterminated = sim::apps::hdrop_bytes({u"C:\\a"});
  unterminated.resize(unterminated.size() - 4);  // the name runs to the end
  for (const auto& bad : {cut, inside_header, past_end, unterminated, std::vector<std::uint8_t>(19, 0)})
    EXPECT_EQ(parse_dropfiles(bad), std::nullopt);
}

TEST_F(Probe, NothingSelectedSendsFiveChordsOnScheduleAndGivesNothingAt250ms) {
  user_copies_three_formats();
  const auto before = clipboard();
  auto e = editor(u"");
  auto result = probe();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Result{});
  EXPECT_EQ(chord_offsets(*e), (std::vector<long>{0, 40, 90, 150, 205}));
  // The last chord gets 60 ms to show as a copy before the user's clipboard is put back.
  EXPECT_EQ(took(), 265ms);
  EXPECT_EQ(clipboard(), before);
  EXPECT_TRUE(clipboard_closed());
  EXPECT_TRUE(os.keys_down().empty());
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].message, "selection poll=250ms sends=5 changed=false status=none");
  EXPECT_EQ(recs[0].level, "debug");
  EXPECT_EQ(recs[0].duration_ms, 250u);
  EXPECT_FALSE(recs[0].failed);
}

TEST_F(Probe, ACopyThatLandsAt120msIsTheTextAndTheUsersClipboardComesBack) {
  user_copies_three_formats();
  const auto before = clipboard();
  auto e = editor(u"\r\nselected words\r\n", {.delay = 120ms});
  auto result = probe();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Result{Result::Text{"selected words"}});
  // The copy landed at the first poll after 120 ms; the chords of 40 and 90 ms copy again at 160
  // and 210 ms, and the user's clipboard is put back only after them.
  EXPECT_EQ(took(), 210ms);
  EXPECT_EQ(clipboard(), before);
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].message, "selection poll=130ms sends=3 changed=true status=text");
}

// A re-sent copy chord the target carries out after the others would put the selection on the
// clipboard after the user's was given back: the probe gives it that time first, and counts a copy
// only once it is whole (a copy moves the sequence number once to empty the clipboard and again for
// its data, and a busy target can be seen between the two).
TEST_F(Probe, ACopyChordCarriedOutLateDoesNotReplaceTheRestoredClipboard) {
  struct Case {
    const char* what;
    sim::apps::CopyBehaviour copy;
    std::string message;
    util::Clock::Duration took;
  } cases[] = {
      // The chord at 40 ms copies again at 90 ms.
      {"every copy 50 ms late", {.delay = 50ms}, "selection poll=60ms sends=2 changed=true status=text", 100ms},
      // The first copy is seen emptied at 60 ms and whole at 80 ms; the second empties at 90 ms and
      // sets its data at 105 ms.
      {"each copy stopped between emptying and setting", {.delay = 50ms, .sets_after_emptying = 15ms},
       "selection poll=80ms sends=2 changed=true status=text", 120ms},
  };
  for (const auto& c : cases) {
    SetUp();
    user_copies_three_formats();
    const auto before = clipboard();
    auto e = editor(u"selected words", c.copy);
    auto result = probe();
    ASSERT_TRUE(result) << c.what << ": " << result.error();
    EXPECT_EQ(*result, Result{Result::Text{"selected words"}}) << c.what;
    EXPECT_EQ(chord_offsets(*e), (std::vector<long>{0, 40})) << c.what;
    EXPECT_EQ(records().back().message, c.message) << c.what;
    EXPECT_EQ(took(), c.took) << c.what;
    // A look at the clipboard lets the editor do what fell due meanwhile; a copy's second step
    // falls due after the look that ran its first.
    for (int look = 0; look < 2; ++look) {
      stepped.advance(1s);
      (void)sequence();
    }
    EXPECT_EQ(clipboard(), before) << c.what;
    EXPECT_TRUE(clipboard_closed()) << c.what;
  }
}

// A target held up longer than the probe waits (a loaded machine) carries out every chord after
// the user's clipboard was given back: each late copy is undone, and a copy the user makes
// elsewhere meanwhile is what stays.
TEST_F(Probe, CopyChordsCarriedOutAfterTheProbeEndedAreUndone) {
  struct Case {
    const char* what;
    sim::apps::CopyBehaviour copy;
    bool user_copies_meanwhile = false;
  } cases[] = {
      // The five chords land from 700 to 905 ms, the probe having ended at 265 ms.
      {"every copy 700 ms late", {.delay = 700ms}},
      {"each late copy stopped between emptying and setting", {.delay = 700ms, .sets_after_emptying = 15ms}},
      {"the user copies in another program at 400 ms", {.delay = 700ms}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    user_copies_three_formats();
    const auto before = clipboard();
    auto e = editor(u"selected words", c.copy);
    auto result = probe();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Result{Result::Nothing{}});
    EXPECT_EQ(records().back().message, "selection poll=250ms sends=5 changed=false status=none");
    if (c.user_copies_meanwhile) {
      stepped.on_wait = [&, done = false]() mutable {
        if (done || stepped.now() - probe_start < 400ms) return;
        done = true;
        user_copies({{kCF_UNICODETEXT, unicode_text(u"mine")}});
      };
    }
    run_watch();
    stepped.on_wait = nullptr;
    EXPECT_EQ(e->copy_chord_times().size(), 5u);
    // Whatever else fell due lands at a later look.
    stepped.advance(1s);
    (void)sequence();
    stepped.advance(1s);
    (void)sequence();
    if (c.user_copies_meanwhile)
      EXPECT_EQ(clipboard_text(), "mine");
    else
      EXPECT_EQ(clipboard(), before);
    EXPECT_TRUE(clipboard_closed());
  }
}

// After a probe that left chords unanswered, the user at work in the target may copy there
// themselves: a key of theirs that is none of the program's shortcuts, or a mouse button they
// hold, ends the watch for late copies, and their copy stays. The shortcut pressed again (the
// double press the watch is for) is the program's own: a busy target's late copies are undone.
TEST_F(Probe, TheUsersOwnCopyInTheTargetStaysAndTheShortcutPressedAgainIsNotTheirs) {
  MSG msg;
  os.PeekMessageW(&msg, 0, 0, 0, false);  // the thread's queue, for WM_HOTKEY
  ASSERT_TRUE(os.RegisterHotKey(0, 1, kMOD_CONTROL | kMOD_ALT, 'J'));
  using Event = std::pair<WORD, bool>;  // a key or mouse button, and whether it is let go
  struct Case {
    const char* what;
    bool selected;             // else a caret: the probe finds nothing, then the user selects "words"
    std::vector<Event> user;   // one event before each of the watch's looks
    bool buttons = false;      // `user` are mouse buttons
    std::optional<std::string> kept;  // the user's copy; none: the late copies are undone
  } cases[] = {
      {"the user's Ctrl+C", false, {{kVK_CONTROL, false}, {'C', false}, {'C', true}, {kVK_CONTROL, true}}, false,
       "words"},
      {"a right click, then Copy in the editor's menu",
       false,
       {{kVK_RBUTTON, false}, {kVK_RBUTTON, true}, {kVK_LBUTTON, false}, {kVK_LBUTTON, true}},
       true,
       "words"},
      {"the hot key pressed again",
       true,
       {{kVK_CONTROL, false}, {kVK_MENU, false}, {'J', false}, {'J', true}, {kVK_MENU, true}, {kVK_CONTROL, true}}},
      {"the hook's Windows-key shortcut pressed again", true, {{kVK_LWIN, false}, {'K', false}, {'K', true}, {kVK_LWIN, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    std::optional<ScopedKeyboardHookProcess> hook;
    hook.emplace();
    note_hot_key(kModifierCtrl | kModifierAlt, 'J', true);
    (**keyboard_hook_process().state.lock()).shortcut_table = {{'K', kModifierWin, 2}};
    user_copies_three_formats();
    const auto before = clipboard();
    // Busy when something is selected: its copies land from 700 ms on, after the probe ended.
    auto e = os.add_text_editor({.text = u"some words",
                                 .selection_start = c.selected ? 0u : 10u,
                                 .selection_end = 10,
                                 .copy = {.delay = c.selected ? 700ms : 0ms}});
    os.set_foreground(e->window());
    auto result = probe();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Result{Result::Nothing{}});
    EXPECT_EQ(records().back().message, "selection poll=250ms sends=5 changed=false status=none");
    if (!c.selected) e->select(5, 10);

    ASSERT_TRUE(start_keyboard_hook_thread());
    while (os.installed_hooks() == 0) std::this_thread::yield();
    std::size_t next = 0;
    auto user_acts = [&] {
      auto [vk, up] = c.user[next++];
      if (c.buttons)
        up ? os.user_button_up(vk) : os.user_button_down(vk);
      else
        up ? os.user_key_up(vk) : os.user_key_down(vk);
      os.wait_input_idle();
    };
    std::optional<util::Clock::Instant> acted_at;
    stepped.before_move = [&] {
      os.wait_input_idle();
      if (next == c.user.size() || acted_at == stepped.now()) return;  // no look since the last event
      acted_at = stepped.now();
      user_acts();
    };
    run_watch();
    stepped.before_move = [this] { os.wait_input_idle(); };
    while (next < c.user.size()) user_acts();  // the rest, after the watch ended
    for (int look = 0; look < 2; ++look) {  // whatever else fell due lands at a later look
      stepped.advance(1s);
      (void)sequence();
    }
    if (c.kept) {
      EXPECT_EQ(clipboard_text(), *c.kept);
    } else {
      EXPECT_EQ(e->copy_chord_times().size(), 5u);
      EXPECT_EQ(clipboard(), before);
    }
    EXPECT_EQ(e->text(), u"some words");
    EXPECT_TRUE(os.keys_down().empty());
  }
}

// The user still holds Alt of the shortcut (Alt+4, a hot key of the program) when the probe
// starts, and presses 4 again before letting go. The probe waits for the user's hands instead of
// lifting their Alt, so the press reaches the hot key, not the editor.
TEST_F(Probe, ASecondPressWhileTheUserHoldsAltReachesTheHotKeyNotTheTarget) {
  const DWORD program = os.GetCurrentThreadId();
  MSG msg;
  os.PeekMessageW(&msg, 0, 0, 0, false);  // the thread's queue, for WM_HOTKEY
  ASSERT_TRUE(os.RegisterHotKey(0, 1, kMOD_ALT, '4'));
  user_copies_three_formats();
  const auto before = clipboard();
  auto e = os.add_text_editor({.text = u"hello world", .selection_start = 6, .selection_end = 11});
  os.set_foreground(e->window());
  os.user_key_down(kVK_MENU);
  os.wait_input_idle();
  bool pressed = false;
  stepped.on_wait = [&] {
    if (std::exchange(pressed, true)) return;
    for (auto [vk, up] : {std::pair<WORD, bool>{'4', false}, {'4', true}, {kVK_MENU, true}})
      up ? os.user_key_up(vk) : os.user_key_down(vk);
    os.wait_input_idle();
  };
  auto result = probe();
  stepped.on_wait = nullptr;
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Result{Result::Text{"world"}});
  EXPECT_EQ(e->text(), u"hello world");
  auto posted = os.posted_to(program);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].message, kWM_HOTKEY);
  EXPECT_EQ(e->menu_activations(), 0u);
  EXPECT_TRUE(os.keys_down().empty());
  EXPECT_EQ(clipboard(), before);
}

TEST_F(Probe, RenderingTheUsersDelayedClipboardIsNotTakenForACopy) {
  auto e = editor(u"");  // nothing selected: the copy chords change nothing
  // What the user copied from this editor earlier, rendered only when someone first reads it.
  os.copy_as_other_program({.owner = e->window(),
                            .items = {{kCF_UNICODETEXT, {}, [] { return std::optional(unicode_text(u"copied earlier")); }}}});
  auto result = probe();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Result{});
  EXPECT_EQ(took(), 265ms);  // as when nothing is selected
  EXPECT_EQ(clipboard_text(), "copied earlier");
}

// How a fresh copy is told from what the clipboard held already, by owner and content.
TEST_F(Probe, WhatIsAcceptedByOwnerAndContent) {
  using Owner = sim::apps::CopyBehaviour::Owner;
  const HWND clipboard_tool = os.add_window({.process_id = 7777, .class_name = u"ClipTool"});
  struct Case {
    const char* what;
    std::u16string selected;
    sim::apps::CopyBehaviour copy;
    Result expected;
    const char* message;
    util::Clock::Duration took;
  } cases[] = {
      {"the same text, owned by the foreground process", u"the user's text", {}, Result{Result::Text{"the user's text"}},
       "selection poll=20ms sends=1 changed=true status=text", 20ms},
      {"the same text without an owner", u"the user's text", {.owner = Owner::None}, Result{},
       "selection poll=500ms sends=1 changed=true status=same_text_rejected", 500ms},
      {"new text without an owner", u"fresh", {.owner = Owner::None}, Result{Result::Text{"fresh"}},
       "selection poll=20ms sends=1 changed=true status=text", 20ms},
      {"text owned by a third process", u"fresh", {.owner = Owner::Other, .other_owner = clipboard_tool}, Result{},
       "selection poll=500ms sends=1 changed=true status=owner_mismatch", 500ms},
      {"spaces only", u"   ", {}, Result{}, "selection poll=500ms sends=1 changed=true status=none", 500ms},
      {"files beside text", u"text", {.with_files = true, .files = {u"C:\\one.txt", u"C:\\two.txt"}},
       Result{Result::Files{{"C:\\one.txt", "C:\\two.txt"}}}, "selection poll=20ms sends=1 changed=true status=files",
       20ms},
      {"an empty file list beside text", u"text", {.with_files = true}, Result{Result::Text{"text"}},
       "selection poll=20ms sends=1 changed=true status=text", 20ms},
      {"text over 16 MiB", std::u16string(8 * 1024 * 1024, u'x'), {}, Result{},
       "selection poll=500ms sends=1 changed=true status=none", 500ms},
  };
  for (const auto& c : cases) {
    SetUp();
    user_copies_three_formats();
    const auto before = clipboard();
    editor(c.selected, c.copy);
    auto result = probe();
    ASSERT_TRUE(result) << c.what << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.what;
    EXPECT_EQ(took(), c.took) << c.what;
    EXPECT_EQ(clipboard(), before) << c.what;
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u) << c.what;
    EXPECT_EQ(recs[0].message, c.message) << c.what;
  }
}

// Editors that copy late, from a later chord, never, or a whole line: what the probe makes of each.
TEST_F(Probe, HowEditorsAnswerTheCopyChord) {
  struct Case {
    const char* what;
    std::u16string text;
    std::size_t selected;
    sim::apps::CopyBehaviour copy;
    std::string error;
    std::optional<Result> expected;
    std::string message;
  } cases[] = {
      {"copies from the third chord", u"late words", 10, {.from_chord = 3}, "", Result{Result::Text{"late words"}},
       "selection poll=110ms sends=3 changed=true status=text"},
      {"never copies", u"stuck", 5, {.never = true}, "", Result{},
       "selection poll=250ms sends=5 changed=false status=none"},
      {"copies the caret's line", u"first line\r\nsecond line", 0, {.copies_line_when_nothing_selected = true}, "",
       Result{Result::Text{"first line"}}, "selection poll=20ms sends=1 changed=true status=text"},
      {"holds the clipboard past the deadline", u"slow", 4, {.delay = 300ms, .holds_clipboard_while_copying = true},
       "The selection probe completed, but the previous clipboard could not be restored: Clipboard could not be "
       "written: " + kSelectionDenied,
       std::nullopt,
       "selection poll=250ms sends=5 changed=false status=restore_failed detail=Clipboard could not be written: " +
           std::string(kSelectionDenied)},
  };
  for (const auto& c : cases) {
    SetUp();
    user_copies_three_formats();
    auto e = os.add_text_editor({.text = c.text, .selection_start = 0, .selection_end = c.selected, .copy = c.copy});
    os.set_foreground(e->window());
    auto result = probe();
    if (c.expected) {
      ASSERT_TRUE(result) << c.what << ": " << result.error();
      EXPECT_EQ(*result, *c.expected) << c.what;
    } else {
      EXPECT_EQ(error_of(result), c.error) << c.what;
    }
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u) << c.what;
    EXPECT_EQ(recs[0].message, c.message) << c.what;
  }
}

TEST_F(Probe, FilesCopiedInExplorerAreTheFirstTenAndTheSameListIsRejectedUnlessAllowed) {
  std::vector<std::u16string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back(u"C:\\Users\\me\\file" + std::u16string(1, static_cast<char16_t>(u'@' + i)) + u".txt");
  auto files = os.add_file_manager({.selected = twelve});
  os.set_foreground(files->window());
  auto result = probe(/*foreground=*/false);  // no expected process: no owner decides
  ASSERT_TRUE(result) << result.error();
  auto* got = std::get_if<Result::Files>(&result->value);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->paths.size(), 10u);
  EXPECT_EQ(got->paths.front(), "C:\\Users\\me\\fileA.txt");
  EXPECT_EQ(got->paths.back(), "C:\\Users\\me\\fileJ.txt");

  // The user's clipboard now holds the same list: a copy of it is no news ...
  os.copy_as_other_program({.items = {{kCF_HDROP, sim::apps::hdrop_bytes(twelve)}}});
  auto same = probe(/*foreground=*/false);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, Result{});
  EXPECT_EQ(records().back().message, "selection poll=500ms sends=1 changed=true status=same_files_rejected");
  // ... unless the caller accepts it (the insertion's re-read).
  auto allowed = probe(/*foreground=*/false, /*allow_same=*/true);
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->value.index(), 2u);
}

TEST_F(Probe, AnUnavailableSequenceNumberNeverSeesTheCopy) {
  auto e = editor(u"selected");
  os.faults().fail(Op::GetClipboardSequenceNumber, {.times = sim::until_cleared, .code = 5});
  auto result = probe();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, Result{});
  EXPECT_EQ(took(), 250ms);
  EXPECT_EQ(e->copy_chord_times().size(), 5u);
}

TEST_F(Probe, FormatsASnapshotSkipsAreGoneAfterTheProbeAndTheOthersAreBack) {
  user_copies({{kCF_BITMAP, bytes("gdi")}, {kCF_UNICODETEXT, unicode_text(u"kept")}});
  editor(u"selected");
  ASSERT_TRUE(probe());
  EXPECT_EQ(clipboard(), (decltype(clipboard()){{kCF_UNICODETEXT, unicode_text(u"kept")}}));
}

// A chord or the restore failing: the record and the texts of each combination.
TEST_F(Probe, SendAndRestoreFailuresAndTheirTexts) {
  const std::string send_text = "Ctrl key-down failed: SendInput sent 0 of 4 input events: " + kSelectionDenied;
  const std::string restore_text = "Clipboard format could not be restored: " + kSelectionDenied;
  struct Case {
    const char* what;
    bool second_chord_fails, restore_fails;
    std::u16string selected;
    std::string error, message, detail;
  } cases[] = {
      {"second chord", true, false, u"", send_text,
       "selection poll=40ms sends=2 changed=false status=send_failed detail=" + send_text, send_text},
      {"restore after a copy", false, true, u"selected",
       "The selection probe completed, but the previous clipboard could not be restored: " + restore_text,
       "selection poll=20ms sends=1 changed=true status=restore_failed detail=" + restore_text, restore_text},
      {"both", true, true, u"",
       send_text + "; the previous clipboard could not be restored: " + restore_text,
       "selection poll=40ms sends=2 changed=false status=restore_failed detail=send_failed: " + send_text +
           "; restore_failed: " + restore_text,
       "send_failed: " + send_text + "; restore_failed: " + restore_text},
  };
  for (const auto& c : cases) {
    SetUp();
    user_copies_three_formats();
    auto e = editor(c.selected);
    // A copy chord is one call of four key events.
    if (c.second_chord_fails) os.faults().fail(Op::SendInput, {.from_call = 2, .code = 5});
    if (c.restore_fails) os.faults().fail(Op::SetClipboardData, {.code = 5});
    auto result = probe();
    EXPECT_EQ(error_of(result), c.error) << c.what;
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u) << c.what;
    EXPECT_EQ(recs[0].message, c.message) << c.what;
    EXPECT_EQ(recs[0].level, "warn") << c.what;
    EXPECT_EQ(recs[0].status_error, c.detail) << c.what;
    EXPECT_TRUE(os.keys_down().empty()) << c.what;
    EXPECT_TRUE(clipboard_closed()) << c.what;
    os.faults().clear(Op::SendInput);
    os.faults().clear(Op::SetClipboardData);
  }
}

// A menu the user's lone Alt tap opened has the keyboard: a copy chord would pick its items. No chord goes
// to it, whether it opened before the capture or between the probe's chords.
TEST_F(Probe, NoCopyChordGoesIntoAMenuTheUserOpened) {
  auto lone_alt = [this] {
    os.user_key_down(kVK_MENU);
    os.user_key_up(kVK_MENU);
    os.wait_input_idle();
  };
  struct Case {
    const char* when;
    bool before;
    std::size_t chords;
    std::string message;
  } cases[] = {
      {"before the capture", true, 0, "selection poll=0ms sends=0 changed=false status=send_failed detail="},
      {"after the first chord", false, 1, "selection poll=40ms sends=1 changed=false status=send_failed detail="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    SetUp();
    user_copies_three_formats();
    const auto users = clipboard();
    auto e = editor(u"");
    if (c.before) lone_alt();
    stepped.on_wait = [&, done = c.before]() mutable {
      if (!std::exchange(done, true)) lone_alt();
    };
    auto result = probe();
    stepped.on_wait = nullptr;
    EXPECT_EQ(error_of(result), std::string(kTargetMenuOpen));
    EXPECT_EQ(e->copy_chord_times().size(), c.chords);
    EXPECT_EQ(e->menu_activations(), 1u);
    EXPECT_EQ(clipboard(), users);
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].message, c.message + std::string(kTargetMenuOpen));
  }
}

TEST_F(Probe, AnElevatedTargetIsRefusedUntouchedAndWithoutARecord) {
  user_copies_three_formats();
  const DWORD before = sequence();
  auto e = os.add_text_editor({.text = u"admin", .selection_end = 5, .process_id = 6100, .elevated = true});
  os.set_foreground(e->window());
  EXPECT_EQ(error_of(probe()), "target_requires_elevation");
  EXPECT_EQ(sequence(), before);
  EXPECT_TRUE(e->copy_chord_times().empty());
  EXPECT_TRUE(records().empty());
  // What the refusal spares: Windows would drop the chord while SendInput reports it sent.
  KeySender sender;
  EXPECT_TRUE(send_copy_chord(sender));
  os.wait_input_idle();
  EXPECT_TRUE(e->copy_chord_times().empty());
  // Elevated ourselves, we may read it.
  os.set_own_elevation(sim::Elevation::Yes);
  auto result = probe();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, Result{Result::Text{"admin"}});
}

TEST_F(Probe, APoisonedClipboardLockIsReportedWithoutTouchingAnything) {
  editor(u"selected");
  std::async(std::launch::async, [] {
    util::run_catching_panics([] {
      auto guard = clipboard_operation_lock();
      util::panic("a clipboard holder failed");
    });
  }).get();
  const DWORD before = sequence();
  EXPECT_EQ(error_of(probe()), "Clipboard operation state is unavailable.");
  EXPECT_EQ(sequence(), before);
  EXPECT_TRUE(records().empty());
}

// A copy chord in a terminal with nothing selected interrupts the program it runs.
TEST_F(Probe, TerminalsGetNoCopyChordAndCodeEditorsDo) {
  using sim::apps::TerminalKind;
  user_copies_three_formats();
  for (auto kind : {TerminalKind::Console, TerminalKind::PuTTY, TerminalKind::Mintty, TerminalKind::WindowsTerminal}) {
    SetUp();
    const DWORD before = sequence();
    auto terminal = os.add_terminal({.kind = kind});
    os.set_foreground(terminal->window());
    auto result = probe();
    const int which = static_cast<int>(kind);
    ASSERT_TRUE(result) << which;
    EXPECT_EQ(*result, Result{}) << which;
    EXPECT_EQ(terminal->interrupts(), 0u) << which;
    EXPECT_EQ(sequence(), before) << which;
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u) << which;
    EXPECT_EQ(recs[0].message, "selection poll=0ms sends=0 changed=false status=terminal_skipped") << which;
    EXPECT_EQ(recs[0].level, "debug") << which;
  }
  // Without the skip, the console's program would have been interrupted.
  auto console = os.add_terminal({.kind = TerminalKind::Console});
  os.set_foreground(console->window());
  KeySender sender;
  ASSERT_TRUE(send_copy_chord(sender));
  os.wait_input_idle();
  EXPECT_EQ(console->interrupts(), 1u);
  // Its paste chord is Shift+Insert.
  ASSERT_TRUE(write_clipboard_text_html("echo hi", std::nullopt, false));
  ASSERT_TRUE(send_shift_insert(sender));
  os.wait_input_idle();
  EXPECT_EQ(console->pasted(), u"echo hi");

  auto code = editor(u"let x = 1;", {}, u"C:\\Users\\me\\AppData\\Local\\Programs\\Microsoft VS Code\\Code.exe");
  auto result = probe();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, Result{Result::Text{"let x = 1;"}});
  EXPECT_EQ(code->copy_chord_times().size(), 1u);
}

}  // namespace
