#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <nlohmann/json.hpp>

#include "input/clipboard.hpp"
#include "input/selection.hpp"
#include "input/stepped_clock.hpp"
#include "input/support.hpp"
#include "input/target_checks.hpp"
#include "input/text_insert.hpp"
#include "win32/sim/apps/file_manager.hpp"
#include "win32/sim/apps/terminal.hpp"
#include "win32/sim/apps/text_editor.hpp"

using namespace ruva;
using namespace ruva::win32;
using namespace ruva::input;
using namespace std::chrono_literals;
using sim::Op;
using testing_support::unicode_text;

namespace {

const std::string kNotConfirmed = "Input was sent but could not be confirmed.";
const std::string kChanged = "The target window changed before input dispatch.";

class Insert : public testing_support::ClipboardTest {
 protected:
  testing_support::ContextWorkerSlot context_worker;
  testing_support::SteppedClock stepped;
  util::ScopedClock use_stepped{stepped};
  // Another program's window the user can switch to.
  const HWND other = os.add_window({.process_id = 6100, .class_name = u"OtherApp"});

  std::shared_ptr<sim::apps::TextEditor> editor(std::u16string text, std::size_t start, std::size_t end,
                                                sim::apps::TextEditorSpec spec = {}) {
    spec.text = std::move(text);
    spec.selection_start = start;
    spec.selection_end = end;
    auto e = os.add_text_editor(spec);
    os.set_foreground(e->window());
    return e;
  }
  // A request into `target` from the chat window (no original selection).
  static InsertionRequest into(HWND target, std::string text) {
    return {.has_target = true, .target = target, .text = std::move(text)};
  }

  Insert() {
    stepped.before_move = [this] { os.wait_input_idle(); };  // a target takes its input at once
    park_restores();
  }
  ~Insert() override { end_restores(); }  // no watch outlives the clock it waits on
  // The looks of a watch for late copies (every 25 ms) are parked with them.
  void park_restores() { stepped.set_park([](util::Clock::Duration wait) { return wait == 2s || wait == 25ms; }); }

  // Runs an insertion on the stepped clock. The 2 s wait of a paste's deferred restore is parked
  // until the insertion has returned, so that it cannot move the clock the insertion measures;
  // then it runs to its end here, so no restore outlives the test's clock and desktop.
  InsertionResult insert(InsertionRequest request) {
    auto result = insert_leaving_restore(std::move(request));
    end_restores();
    return result;
  }
  // The same, with the deferred restore left waiting.
  InsertionResult insert_leaving_restore(InsertionRequest request) {
    const auto start = stepped.now();
    auto done = std::async(std::launch::async, [&] { return insert_text(std::move(request)); });
    auto result = stepped.run(done);
    took = stepped.now() - start;
    os.wait_input_idle();  // the input it sent has reached the target too
    return result;
  }
  // Runs every deferred restore left waiting to its end.
  void end_restores() {
    stepped.release_parked();
    auto ended = std::async(std::launch::async, wait_for_deferred_restores);
    stepped.run(ended);
    park_restores();
  }
  // Switches the user to `other` once the program's write changed the clipboard.
  void user_switches_after_write(std::function<void()> also = {}) {
    os.faults().delay(Op::GetForegroundWindow, {.times = sim::until_cleared, .duration = 1ms});
    stepped.on_wait = [this, also, done = false]() mutable {
      if (done || clipboard_text() != "answer") return;
      done = true;
      os.user_activates(other);
      if (also) also();
    };
  }
  // The fields of the last "Insertion not confirmed" record.
  nlohmann::json last_record() {
    auto records = testing_support::diagnostics_records("Insertion not confirmed");
    if (records.empty()) return nullptr;
    return nlohmann::json::parse(records.back())["fields"];
  }
  std::size_t context_records() {
    std::size_t n = 0;
    for (const auto& line : testing_support::all_diagnostics_records())
      if (nlohmann::json::parse(line).value("module", "") == "insertion_context") ++n;
    return n;
  }

  util::Clock::Duration took{};
};

void expect_result(const InsertionResult& r, InsertionStatus status, InsertionFailureKind kind,
                   const std::string& message) {
  EXPECT_EQ(insertion_status_name(r.status), insertion_status_name(status));
  EXPECT_EQ(failure_kind_name(r.kind), failure_kind_name(kind));
  EXPECT_EQ(r.message.value_or("<none>"), message);
}

TEST_F(Insert, TextSizeLimitIsTenMebibytesAndTheRefusedOneTouchesNothing) {
  user_copies_three_formats();
  const auto users = clipboard();
  const DWORD before = sequence();
  auto too_large = insert({.has_target = false, .text = std::string(kMaxInsertBytes + 1, 'a')});
  expect_result(too_large, InsertionStatus::Failed, InsertionFailureKind::OperationFailed,
                "Text is empty or too large to insert safely.");
  EXPECT_EQ(sequence(), before);
  EXPECT_EQ(clipboard(), users);

  auto empty = insert({.has_target = false, .text = ""});
  EXPECT_EQ(empty.message.value_or(""), "Text is empty or too large to insert safely.");

  auto limit = insert({.has_target = false, .text = std::string(kMaxInsertBytes, 'a')});
  expect_result(limit, InsertionStatus::ClipboardOnly, InsertionFailureKind::NoTarget,
                "No target window; the text is on the clipboard.");
}

// Neither the clipboard nor typed input carries a U+0000: the insertion drops them (one record)
// and the rest arrives by either method. A text of NULs alone is then empty and refused before
// anything is touched, rather than pasting nothing.
TEST_F(Insert, NulCharactersAreDroppedAndATextOfNulsAloneIsRefusedAsEmpty) {
  const auto records = [] {
    return testing_support::diagnostics_records("Dropped 1 NUL character from the text").size();
  };
  for (InsertMethod method : {InsertMethod::Auto, InsertMethod::SendInput}) {
    SCOPED_TRACE(insert_method_name(method));
    const std::size_t before = records();
    auto e = editor(u"", 0, 0);
    auto request = into(e->window(), std::string("one\0two", 7));
    request.method = method;
    auto r = insert(request);
    expect_result(r, InsertionStatus::Dispatched, InsertionFailureKind::Uncertain, kNotConfirmed);
    EXPECT_EQ(e->text(), u"onetwo");
    EXPECT_EQ(records(), before + 1);
  }

  auto e = editor(u"", 0, 0);
  user_copies_three_formats();
  const auto users = clipboard();
  const DWORD before = sequence();
  auto only_nuls = insert(into(e->window(), std::string(3, '\0')));
  expect_result(only_nuls, InsertionStatus::Failed, InsertionFailureKind::OperationFailed,
                "Text is empty or too large to insert safely.");
  EXPECT_EQ(sequence(), before);
  EXPECT_EQ(clipboard(), users);
  EXPECT_EQ(e->text(), u"");
}

TEST_F(Insert, WithoutTargetTheTextStaysOnTheClipboard) {
  user_copies_three_formats();
  auto r = insert({.has_target = false, .text = "answer", .html = "<b>answer</b>", .ai_generated = true});
  expect_result(r, InsertionStatus::ClipboardOnly, InsertionFailureKind::NoTarget,
                "No target window; the text is on the clipboard.");
  EXPECT_EQ(r.target_app, std::nullopt);
  EXPECT_EQ(clipboard_text(), "answer");
}

TEST_F(Insert, TargetsThatCannotBeTrustedGetTheTextOnTheClipboardOnly) {
  struct Case {
    const char* name;
    std::function<HWND()> arrange;
    InsertionFailureKind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"elevated",
       [this] { return editor(u"x", 0, 0, {.elevated = true})->window(); },
       InsertionFailureKind::TargetBlocked, "target_requires_elevation"},
      {"explorer without caret",
       [this] {
         auto f = os.add_file_manager({});
         os.set_foreground(f->window());
         return f->window();
       },
       InsertionFailureKind::NoEditableField, "The target has no editable field; the text is on the clipboard."},
      {"handle reused by another program after the identity was taken",
       [this] {
         const HWND w = editor(u"x", 0, 0)->window();
         // The second focus snapshot is the one before the identity check.
         os.faults().before(Op::GetGUIThreadInfo, 2, [this, w] {
           os.reuse_window_handle(w, {.process_id = 6200, .class_name = u"SimTextEditor"});
         });
         return w;
       },
       InsertionFailureKind::FrozenInvalid, "The target identity changed; the text is on the clipboard."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    user_copies_three_formats();
    const HWND target = c.arrange();
    auto r = insert(into(target, "answer"));
    expect_result(r, InsertionStatus::ClipboardOnly, c.kind, c.message);
    EXPECT_EQ(clipboard_text(), "answer");
  }
}

TEST_F(Insert, APillTargetNoLongerInFrontIsNotActivated) {
  auto e = editor(u"teh cat", 0, 3);
  os.user_activates(other);
  auto request = into(e->window(), "the");
  request.original_selection = "teh";
  auto r = insert(request);
  expect_result(r, InsertionStatus::ClipboardOnly, InsertionFailureKind::Uncertain, kChanged);
  EXPECT_EQ(r.target_app, "notepad");
  EXPECT_EQ(e->text(), u"teh cat");
  EXPECT_EQ(os.GetForegroundWindow(), other);
  EXPECT_EQ(clipboard_text(), "the");
}

TEST_F(Insert, AChatTargetInTheBackgroundIsActivatedAndPastedInto) {
  auto e = editor(u"hello ", 6, 6);
  os.user_activates(other);
  auto r = insert(into(e->window(), "world"));
  expect_result(r, InsertionStatus::Dispatched, InsertionFailureKind::Uncertain, kNotConfirmed);
  EXPECT_EQ(os.GetForegroundWindow(), e->window());
  EXPECT_EQ(e->text(), u"hello world");
}

TEST_F(Insert, ASelectionTheUserChangedIsNotReplaced) {
  auto e = editor(u"teh cat", 4, 7);
  auto request = into(e->window(), "the");
  request.original_selection = "teh";
  auto r = insert(request);
  expect_result(r, InsertionStatus::ClipboardOnly, InsertionFailureKind::Uncertain,
                "The original selection changed before replacement.");
  EXPECT_EQ(e->text(), u"teh cat");
  EXPECT_EQ(clipboard_text(), "the");
}

// A target too busy to carry out the re-read's copy chords in time: the answer is left on the
// clipboard, and the chords it carries out later do not replace it with the selection.
TEST_F(Insert, CopyChordsOfTheReReadCarriedOutLateDoNotReplaceTheAnswerLeftOnTheClipboard) {
  user_copies_three_formats();
  auto e = editor(u"teh text", 0, 8, {.copy = {.delay = 700ms}});
  auto request = into(e->window(), "the text");
  request.original_selection = "teh text";
  auto r = insert(request);  // returns once the watch for late copies has ended
  expect_result(r, InsertionStatus::ClipboardOnly, InsertionFailureKind::Uncertain,
                "The original selection changed before replacement.");
  EXPECT_EQ(e->copy_chord_times().size(), 5u);
  for (int look = 0; look < 2; ++look) {
    stepped.advance(1s);
    (void)sequence();
  }
  EXPECT_EQ(e->text(), u"teh text");
  EXPECT_EQ(clipboard_text(), "the text");
}

// A clipboard too large to preserve stops the attempt before anything is pasted: at the selection
// re-read when it is there from the start (nothing is copied either), at the paste's own snapshot when another program
// copied it right after the re-read put the user's clipboard back.
TEST_F(Insert, AClipboardTooLargeToPreserveStopsBeforeAnythingIsPasted) {
  const std::string too_large = "Clipboard content is too large to preserve safely.";
  for (bool after_reread : {false, true}) {
    SCOPED_TRACE(after_reread);
    auto e = editor(u"x", 0, 1);
    const std::vector<sim::ClipboardItem> big = {{format(u"Big"), std::vector<std::uint8_t>(kMaxClipboardFormatBytes + 1, 1)}};
    if (after_reread) {
      user_copies_three_formats();
      const auto users = clipboard();
      os.faults().delay(Op::OpenClipboard, {.times = sim::until_cleared, .duration = 1ms});
      // The hook outlives this block: it keeps its own copy of the user's clipboard.
      stepped.on_wait = [&, users, done = false]() mutable {
        if (done || e->copy_chord_times().empty() || clipboard() != users) return;
        done = true;
        user_copies(big);
      };
    } else {
      user_copies(big);
    }
    auto r = insert(into(e->window(), "answer"));
    stepped.on_wait = nullptr;
    os.faults().clear(Op::OpenClipboard);
    if (after_reread) {
      expect_result(r, InsertionStatus::Failed, InsertionFailureKind::OperationFailed,
                    "The previous clipboard could not be preserved: The text was not inserted and not copied to the "
                    "clipboard because " +
                        too_large + "; the previous clipboard would have been lost. Your text remains in the app.");
    } else {
      // The re-read's error ends the attempt, and the clipboard-only fallback cannot preserve either.
      expect_result(r, InsertionStatus::Failed, InsertionFailureKind::OperationFailed, too_large);
    }
    EXPECT_EQ(e->text(), u"x");
    // No paste was sent: only the re-read's copy chord, and none when it could not preserve.
    EXPECT_EQ(e->copy_chord_times().size(), after_reread ? 1u : 0u);
  }
}

TEST_F(Insert, FocusMovedAfterTheWriteSendsNoKeyAndGivesTheClipboardBackAtOnce) {
  auto e = editor(u"", 0, 0);
  user_copies_three_formats();
  const auto users = clipboard();
  user_switches_after_write();
  auto r = insert(into(e->window(), "answer"));
  expect_result(r, InsertionStatus::Failed, InsertionFailureKind::OperationFailed, kChanged);
  EXPECT_EQ(e->text(), u"");
  EXPECT_EQ(clipboard(), users);
}

// A lone Alt tap of the user's put the editor's menu in charge of the keys: the answer is not pasted
// into it, and the insertion says so instead of answering that its keys were sent. Before the
// insertion began, for a pill and for a chat window: the text is on the clipboard; after the
// program wrote the clipboard: the user's clipboard comes back. The menu stays the user's.
TEST_F(Insert, NoKeyGoesIntoAMenuTheUsersLoneAltOpened) {
  auto lone_alt = [this] {
    os.user_key_down(kVK_MENU);
    os.user_key_up(kVK_MENU);
    os.wait_input_idle();
  };
  enum class When { Before, WhileWaitingForTheUsersAlt, AfterWrite };
  struct Case {
    const char* when;
    bool pill;
    When at;
    InsertionStatus status;
    InsertionFailureKind kind;
  } cases[] = {
      {"before a pill's insertion", true, When::Before, InsertionStatus::ClipboardOnly, InsertionFailureKind::Uncertain},
      {"before a chat window's insertion", false, When::Before, InsertionStatus::ClipboardOnly,
       InsertionFailureKind::Uncertain},
      // Let go while the insertion waits for it, before the selection's re-read sends its copy.
      {"the user's held Alt let go alone", true, When::WhileWaitingForTheUsersAlt, InsertionStatus::ClipboardOnly,
       InsertionFailureKind::Uncertain},
      {"after the write, before the chord", true, When::AfterWrite, InsertionStatus::Failed,
       InsertionFailureKind::OperationFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    auto e = editor(u"teh cat", 0, 3);
    user_copies_three_formats();
    const auto users = clipboard();
    const bool after_write = c.at == When::AfterWrite;
    if (c.at == When::WhileWaitingForTheUsersAlt) {
      os.user_key_down(kVK_MENU);
      os.wait_input_idle();
      stepped.on_wait = [&, done = false]() mutable {
        if (std::exchange(done, true)) return;
        os.user_key_up(kVK_MENU);
        os.wait_input_idle();
      };
    } else if (after_write) {
      os.faults().delay(Op::GetForegroundWindow, {.times = sim::until_cleared, .duration = 1ms});
      stepped.on_wait = [&, done = false]() mutable {
        if (done || clipboard_text() != "the") return;
        done = true;
        lone_alt();
      };
    } else {
      lone_alt();
    }
    auto request = into(e->window(), "the");
    if (c.pill) request.original_selection = "teh";
    auto r = insert(request);
    stepped.on_wait = nullptr;
    os.faults().clear(Op::GetForegroundWindow);
    expect_result(r, c.status, c.kind, std::string(kTargetMenuOpen));
    EXPECT_EQ(e->text(), u"teh cat");
    EXPECT_EQ(e->menu_activations(), 1u);
    EXPECT_TRUE(target_in_menu_mode(e->window()));
    if (after_write)
      EXPECT_EQ(clipboard(), users);
    else
      EXPECT_EQ(clipboard_text(), "the");
  }
}

TEST_F(Insert, ARestoreThatFindsANewerCopyKeepsItAndSaysSo) {
  auto e = editor(u"", 0, 0);
  user_copies_three_formats();
  user_switches_after_write([this] { user_copies({{kCF_UNICODETEXT, unicode_text(u"newer")}}); });
  auto r = insert(into(e->window(), "answer"));
  expect_result(r, InsertionStatus::Failed, InsertionFailureKind::OperationFailed,
                kChanged + " A newer clipboard change was kept.");
  EXPECT_EQ(clipboard_text(), "newer");
}

// The deferred restore waits exactly 2 s with the answer on the clipboard, then gives the user's
// clipboard back, unless the user copied something meanwhile: that copy is kept.
TEST_F(Insert, APasteIsDispatchedAndTheUsersClipboardComesBackTwoSecondsLaterUnlessTheyCopied) {
  for (bool user_copies_meanwhile : {false, true}) {
    SCOPED_TRACE(user_copies_meanwhile);
    auto e = editor(u"say ", 4, 4);
    user_copies_three_formats();
    const auto users = clipboard();
    std::optional<std::string> clipboard_during_wait;
    // Within the 2 s: the looks of the watch for the re-read's unanswered chords move the clock too.
    const auto start = stepped.now();
    stepped.on_wait = [&]() {
      if (clipboard_during_wait || stepped.now() + stepped.waiting_for() < start + 2s) return;
      clipboard_during_wait = clipboard_text();
      if (user_copies_meanwhile) user_copies({{kCF_UNICODETEXT, unicode_text(u"mine")}});
    };
    auto r = insert(into(e->window(), "hi"));  // returns once the restore has run
    stepped.on_wait = nullptr;
    expect_result(r, InsertionStatus::Dispatched, InsertionFailureKind::Uncertain, kNotConfirmed);
    EXPECT_EQ(r.target_app, "notepad");
    EXPECT_EQ(e->text(), u"say hi");
    EXPECT_EQ(clipboard_during_wait, "hi");
    if (user_copies_meanwhile) {
      EXPECT_EQ(clipboard_text(), "mine");
    } else {
      EXPECT_EQ(clipboard(), users);
    }
  }
}

// A second paste, or a selection probe, within the 2 s would take the first paste's answer for the
// user's clipboard; it takes over the restore still waiting instead, and the user's clipboard
// comes back either way.
TEST_F(Insert, TheUsersClipboardComesBackAfterASecondPasteOrAProbeHalfASecondLater) {
  for (bool then_probe : {false, true}) {
    SCOPED_TRACE(then_probe);
    auto e = editor(u"", 0, 0);
    user_copies_three_formats();
    const auto users = clipboard();
    EXPECT_EQ(insert_leaving_restore(into(e->window(), "first ")).status, InsertionStatus::Dispatched);
    stepped.wait_for_parked(1);  // the first paste's restore waits its 2 s
    stepped.advance(500ms);
    if (then_probe) {
      auto probed = std::async(std::launch::async, [] { return probe_foreground_selection(); });
      EXPECT_EQ(stepped.run(probed), util::Result<SelectionProbeResult>(SelectionProbeResult{}));
    } else {
      EXPECT_EQ(insert_leaving_restore(into(e->window(), "second")).status, InsertionStatus::Dispatched);
    }
    EXPECT_EQ(e->text(), then_probe ? u"first " : u"first second");
    end_restores();
    EXPECT_EQ(clipboard(), users);
  }
}

TEST_F(Insert, TypedInputLeavesTheClipboardAloneAndWaitsByLength) {
  EXPECT_EQ(typed_input_wait("0123456789"), 60ms);
  EXPECT_EQ(typed_input_wait(std::string(200, 'x')), 250ms);
  EXPECT_EQ(typed_input_wait("\xC3\xA9\xF0\x9F\x98\x80"), 44ms);  // two scalars in six bytes

  auto e = editor(u"", 0, 0);
  user_copies_three_formats();
  const auto users = clipboard();
  auto short_text = into(e->window(), "0123456789");
  short_text.method = InsertMethod::SendInput;
  auto r = insert(short_text);
  const auto short_took = took;
  EXPECT_EQ(r.status, InsertionStatus::Dispatched);
  EXPECT_EQ(e->text(), u"0123456789");
  EXPECT_EQ(clipboard(), users);
  EXPECT_EQ(last_record()["method"], "send_input");

  auto long_text = into(e->window(), std::string(200, 'x'));
  long_text.method = InsertMethod::SendInput;
  insert(long_text);
  EXPECT_EQ(took - short_took, 190ms);  // 250 - 60: the rest of the attempt is the same
  EXPECT_EQ(clipboard(), users);
}

// A text action waits, up to 1 s, for the user to let go of the modifiers of the shortcut that
// started it before its keys go out, and it waits before it takes the clipboard lock: a page's
// clipboard write meanwhile goes through at once. Once the user let go, no key-up of the program
// ends a key of theirs, so their next shortcut still works (Alt+4 here, pressed again before Alt
// was let go, is a hot key).
TEST_F(Insert, TheWaitForTheUsersModifiersComesBeforeTheClipboardLock) {
  using Action = std::function<std::string(HWND)>;
  const Action paste = [](HWND target) {
    return std::string(insertion_status_name(insert_text(into(target, "answer")).status));
  };
  const Action typed = [](HWND target) {
    auto request = into(target, "answer");
    request.method = InsertMethod::SendInput;
    return std::string(insertion_status_name(insert_text(std::move(request)).status));
  };
  const Action read = [](HWND) {
    auto probed = probe_foreground_selection();
    if (!probed) return "error: " + probed.error();
    const auto* text = std::get_if<SelectionProbeResult::Text>(&probed->value);
    return text ? text->text : std::string("<no text>");
  };
  struct Case {
    const char* what;
    Action action;
    std::string result;
    std::u16string text;  // the editor's afterwards
  } cases[] = {
      {"a paste", paste, "dispatched", u"hello answer"},
      {"typed input", typed, "dispatched", u"hello answer"},
      {"a selection read", read, "world", u"hello world"},
  };
  const DWORD program = os.GetCurrentThreadId();
  MSG msg;
  os.PeekMessageW(&msg, 0, 0, 0, false);
  ASSERT_TRUE(os.RegisterHotKey(0, 1, kMOD_ALT, '4'));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = editor(u"hello world", 6, 11);
    const std::size_t logged = os.input_log().size();
    const std::size_t hot_keys = os.posted_to(program).size();
    os.user_key_down(kVK_LMENU);
    os.wait_input_idle();
    std::future<util::Result<void>> page_write;
    bool written_while_waiting = false;
    stepped.on_wait = [&] {  // the first wait: the one for the user's Alt
      if (page_write.valid()) return;
      page_write = std::async(std::launch::async, [] { return write_clipboard_text_method("page", std::nullopt); });
      written_while_waiting = page_write.wait_for(5s) == std::future_status::ready;
      os.user_key_down('4');
      os.user_key_up('4');
      os.user_key_up(kVK_LMENU);
      os.wait_input_idle();
    };
    auto done = std::async(std::launch::async, [&] { return c.action(e->window()); });
    EXPECT_EQ(stepped.run(done), c.result);
    stepped.on_wait = nullptr;
    end_restores();
    ASSERT_TRUE(page_write.valid());
    EXPECT_TRUE(page_write.get());
    EXPECT_TRUE(written_while_waiting);
    EXPECT_EQ(clipboard_text(), "page");  // put back after the action's own use of the clipboard
    EXPECT_EQ(e->text(), c.text);
    const auto log = os.input_log();
    for (std::size_t i = logged; i < log.size(); ++i)
      EXPECT_FALSE(log[i].injected && log[i].vk == kVK_LMENU) << "the program lifted the user's Alt";
    EXPECT_EQ(os.posted_to(program).size(), hot_keys + 1);
  }
}

TEST_F(Insert, PuttyPastesWithShiftInsert) {
  auto t = os.add_terminal({.kind = sim::apps::TerminalKind::PuTTY});
  os.set_foreground(t->window());
  auto r = insert(into(t->window(), "ls"));
  EXPECT_EQ(r.status, InsertionStatus::Dispatched);
  EXPECT_EQ(t->pasted(), u"ls");
  EXPECT_EQ(last_record()["method"], "auto/shift_insert");
}

TEST_F(Insert, HtmlSkipsTheContextStepEvenWhenALanguageIsAsked) {
  auto e = editor(u"", 0, 0);
  const auto before = context_records();
  auto with_html = into(e->window(), "hi");
  with_html.html = "<b>hi</b>";
  with_html.language = 2;
  insert(with_html);
  EXPECT_EQ(context_records(), before);
  auto plain = into(e->window(), "hi");
  plain.language = 2;
  insert(plain);
  EXPECT_EQ(context_records(), before + 1);  // the step runs without HTML
}

TEST_F(Insert, AUnicodeTextRefusedInTheDispatchGivesTheThreeFormatsBack) {
  auto e = editor(u"", 0, 0);
  user_copies_three_formats();
  const auto users = clipboard();
  // The first is the selection re-read putting the user's text back; the second is the answer.
  os.faults().fail(Op::SetClipboardData, {.from_call = 2, .code = 8, .format = kCF_UNICODETEXT});
  auto r = insert(into(e->window(), "answer"));
  EXPECT_EQ(r.status, InsertionStatus::Failed);
  EXPECT_EQ(r.kind, InsertionFailureKind::OperationFailed);
  EXPECT_EQ(e->text(), u"");
  EXPECT_EQ(clipboard(), users);
}

TEST_F(Insert, AFallbackWriteRefusedGivesTheUsersClipboardBack) {
  user_copies_three_formats();
  const auto users = clipboard();
  os.faults().fail(Op::SetClipboardData, {.code = 8, .format = kCF_UNICODETEXT});
  auto r = insert({.has_target = false, .text = "answer"});
  EXPECT_EQ(r.status, InsertionStatus::Failed);
  EXPECT_EQ(r.kind, InsertionFailureKind::OperationFailed);
  EXPECT_EQ(clipboard(), users);
}

TEST_F(Insert, TheRecordOfADispatchedPasteAndOfANoTargetEnding) {
  auto e = editor(u"", 0, 0);
  insert(into(e->window(), "hi"));
  // The re-read of the empty selection: 250 ms without a copy, then 60 ms for its last chord (sent
  // at 205 ms) before the clipboard is put back.
  EXPECT_EQ(last_record(), nlohmann::json::parse(R"({
    "result": "dispatched", "reason": "uncertain", "detail": "Input was sent but could not be confirmed.",
    "method": "auto/ctrl_v", "targetApp": "notepad", "targetFound": "notepad", "targetResolved": "notepad",
    "targetHandleMatch": true, "windowClass": "SimTextEditor", "focusClass": "SimTextEditor", "caret": true,
    "foregroundAtDispatch": "SimTextEditor", "fieldPrepared": false, "confirmMode": "none", "insertMs": 265})"));

  insert({.has_target = false, .text = "hi"});
  EXPECT_EQ(last_record(), nlohmann::json::parse(R"({
    "result": "clipboard_only", "reason": "no_target", "detail": "No target window; the text is on the clipboard.",
    "method": "auto", "fieldPrepared": false, "confirmMode": "none", "insertMs": 0})"));
}

}  // namespace
