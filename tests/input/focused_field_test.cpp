/*
 * Checks when the focused field of a window is accepted as a source of text around the caret and
 * when it is refused, using a simulated desktop with UI Automation. A test builds a UiaDesk, puts
 * an editor or browser in front, may queue a fault, and passes the target window to
 * analyse_focused_field. The result is a snapshot of the surrounding text or a reason code, which
 * outcome() turns into one string. Several tests then count live references, so snapshots must be
 * gone by that point. The last two tests cover process-name preparation and the simulator's own
 * range movement.
 */
#include "input/focused_field.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "util/clock.hpp"
#include "win32/api.hpp"
#include "win32/sim/apps/text_editor.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
using namespace ruva::win32;
using namespace ruva::input;
using sim::Op;
using sim::ReadOnlyAttribute;
using sim::UiaFieldSpec;

namespace {

// A desktop whose calling thread is in the multithreaded apartment with an automation object,
// as the insertion-context worker is.
struct UiaDesk {
  sim::SimWin os;
  // Members are built in this order and destroyed in reverse, so os outlives both use_os and
  // automation, which depend on it.
  ScopedApi use_os{os};
  ComRef<IUIAutomation> automation;
  const HWND other = os.add_window({.process_id = 6100, .class_name = u"OtherApp"});

  UiaDesk() {
    // An ASSERT returns from the enclosing function, which a constructor does not permit, so
    // EXPECT is used. A failure here is reported but the test carries on, possibly with a null
    // automation object.
    EXPECT_EQ(os.CoInitializeEx(nullptr, kCOINIT_MULTITHREADED), kS_OK);
    EXPECT_EQ(os.CoCreateInstance_CUIAutomation(kCLSCTX_INPROC_SERVER, &automation), kS_OK);
  }
  // Releases the automation object while the apartment is still initialised. Left to the member's
  // own destructor, the release would come after this body and therefore after CoUninitialize.
  ~UiaDesk() {
    automation.reset();
    os.CoUninitialize();
  }

  // The editor in the foreground, exposing its field.
  std::shared_ptr<sim::apps::TextEditor> editor(std::u16string text, std::size_t start, std::size_t end,
                                                UiaFieldSpec field = {}, sim::apps::TextEditorSpec spec = {}) {
    // The text and offsets passed as arguments overwrite those in spec, so a caller's spec matters
    // only for its other fields, such as image_path. Offsets count UTF-16 units, and two equal
    // ones make a caret with nothing selected.
    spec.text = std::move(text);
    spec.selection_start = start;
    spec.selection_end = end;
    auto e = os.add_text_editor(spec);
    os.expose_uia_field(e, std::move(field));
    os.set_foreground(e->window());
    return e;
  }
  std::expected<ContextSnapshot, ContextReason> analyse(HWND target) {
    return analyse_focused_field(automation.get(), target);
  }
  // The reason code, or "accepted".
  std::string outcome(HWND target) {
    // The snapshot is destroyed when this function returns, so the references it holds are
    // released before the caller counts them.
    auto snapshot = analyse(target);
    return snapshot ? "accepted" : std::string(snapshot.error());
  }
};

class FocusedField : public testing::Test {
 protected:
  // Declared before the scope that installs it, so that it outlives that scope. Virtual time lets
  // a test compare captured_at with clock.now() exactly.
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
};

TEST_F(FocusedField, EachRefusalHasItsReasonAndReleasesEverything) {
  struct Case {
    const char* name;
    // Prepares a new desk and returns the window to analyse, which need not be the one left in
    // front.
    std::function<HWND(UiaDesk&)> arrange;
    std::string reason;
  };
  // Offset 6 falls just after "Thanks", so 6, 6 is a plain caret there. The next test shows the
  // same arrangement being accepted, so a refusal here comes from the one thing that the case
  // changes.
  const std::u16string text = u"Thanks for everything";
  const std::vector<Case> cases = {
      {"another window in front",
       [&](UiaDesk& d) {
         HWND w = d.editor(text, 6, 6)->window();
         d.os.set_foreground(d.other);
         return w;
       },
       "focus_changed"},
      {"a terminal, in any letter case",
       [&](UiaDesk& d) {
         return d.editor(text, 6, 6, {}, {.image_path = u"C:\\Apps\\WindowsTerminal.EXE"})->window();
       },
       "structured_editor"},
      {"a code editor named twice over",
       [&](UiaDesk& d) { return d.editor(text, 6, 6, {}, {.image_path = u"C:\\Apps\\Code.exe.exe"})->window(); },
       "structured_editor"},
      {"the window's process cannot be read",
       [&](UiaDesk& d) {
         HWND w = d.editor(text, 6, 6)->window();
         // With until_cleared the call fails however often it is made, so a second lookup cannot
         // recover the process id.
         d.os.faults().fail(Op::GetWindowThreadProcessId, {.times = sim::until_cleared, .code = 5});
         return w;
       },
       "unsupported_field"},
      {"no focused element",
       [&](UiaDesk& d) {
         HWND w = d.editor(text, 6, 6)->window();
         d.os.faults().fail(Op::IUIAutomation_GetFocusedElementBuildCache, {.code = kE_FAIL});
         return w;
       },
       "unsupported_field"},
      {"the element's process cannot be read",
       [&](UiaDesk& d) {
         HWND w = d.editor(text, 6, 6)->window();
         d.os.faults().fail(Op::IUIAutomationElement_get_CurrentProcessId, {.code = kUIA_E_ELEMENTNOTAVAILABLE});
         return w;
       },
       "unsupported_field"},
      {"a password box", [&](UiaDesk& d) { return d.editor(text, 6, 6, {.password = true})->window(); },
       "unsupported_field"},
      {"the password flag cannot be read",
       [&](UiaDesk& d) {
         HWND w = d.editor(text, 6, 6)->window();
         d.os.faults().fail(Op::IUIAutomationElement_get_CurrentIsPassword, {.code = kE_FAIL});
         return w;
       },
       "unsupported_field"},
      {"a window without a field",
       [&](UiaDesk& d) {
         // The window is alive and in front, but unlike those made by editor() it has no field
         // exposed for it.
         HWND w = d.os.add_window({.process_id = 6300});
         d.os.set_foreground(w);
         return w;
       },
       "unsupported_field"},
      {"disabled", [&](UiaDesk& d) { return d.editor(text, 6, 6, {.enabled = false})->window(); },
       "unsupported_field"},
      {"not focusable", [&](UiaDesk& d) { return d.editor(text, 6, 6, {.keyboard_focusable = false})->window(); },
       "unsupported_field"},
      {"no keyboard focus", [&](UiaDesk& d) { return d.editor(text, 6, 6, {.has_keyboard_focus = false})->window(); },
       "unsupported_field"},
      {"a read-only value pattern",
       [&](UiaDesk& d) {
         auto e = d.editor(text, 6, 6);
         e->set_read_only(true);
         return e->window();
       },
       "unsupported_field"},
      {"no value pattern and read-only text",
       [&](UiaDesk& d) {
         // Without a value pattern, read-only text is reported as unsupported_field. With a
         // writable value pattern the same attribute gives readonly_or_unknown, as a later case
         // shows.
         return d.editor(text, 6, 6, {.value_pattern = false, .read_only_attribute = ReadOnlyAttribute::True})
             ->window();
       },
       "unsupported_field"},
      {"no value pattern and two selections",
       [&](UiaDesk& d) {
         // Two separate ranges, units 0 to 2 and 7 to 9. The reason depends on the value pattern:
         // without one it is unsupported_field, while the same selections with one give
         // readonly_or_unknown.
         auto e = d.editor(text, 6, 6, {.value_pattern = false});
         e->set_selections({{0, 2}, {7, 9}});
         return e->window();
       },
       "unsupported_field"},
      {"scrolled out of view", [&](UiaDesk& d) { return d.editor(text, 6, 6, {.offscreen = true})->window(); },
       "offscreen_context"},
      {"visibility cannot be read",
       [&](UiaDesk& d) {
         HWND w = d.editor(text, 6, 6)->window();
         // A failed read counts neither as visible nor as scrolled away: it has a reason of its
         // own, distinct from offscreen_context.
         d.os.faults().fail(Op::IUIAutomationElement_get_CurrentIsOffscreen, {.code = kE_FAIL});
         return w;
       },
       "context_visibility_unknown"},
      {"no runtime id", [&](UiaDesk& d) { return d.editor(text, 6, 6, {.has_runtime_id = false})->window(); },
       "identity_unavailable"},
      {"a runtime id of 65 parts",
       [&](UiaDesk& d) { return d.editor(text, 6, 6, {.runtime_id = std::vector<LONG>(65, 7)})->window(); },
       "identity_unavailable"},
      {"a part of the runtime id cannot be read",
       [&](UiaDesk& d) {
         HWND w = d.editor(text, 6, 6)->window();
         // The first part is read and the second fails, so a runtime id that is only partly known
         // must be refused as well.
         d.os.faults().fail(Op::SafeArrayGetElement, {.from_call = 2, .code = kDISP_E_BADINDEX});
         return w;
       },
       "identity_unavailable"},
      {"a value pattern but no text pattern",
       [&](UiaDesk& d) { return d.editor(text, 6, 6, {.text_pattern = false})->window(); }, "selection_unavailable"},
      {"a writable value pattern over read-only text",
       [&](UiaDesk& d) { return d.editor(text, 6, 6, {.read_only_attribute = ReadOnlyAttribute::True})->window(); },
       "readonly_or_unknown"},
      {"a mixed read-only attribute",
       [&](UiaDesk& d) { return d.editor(text, 6, 6, {.read_only_attribute = ReadOnlyAttribute::Mixed})->window(); },
       "readonly_or_unknown"},
      {"a read-only attribute the provider does not support",
       [&](UiaDesk& d) {
         return d.editor(text, 6, 6, {.read_only_attribute = ReadOnlyAttribute::NotSupported})->window();
       },
       "readonly_or_unknown"},
      {"the read-only attribute cannot be read",
       [&](UiaDesk& d) {
         HWND w = d.editor(text, 6, 6)->window();
         d.os.faults().fail(Op::IUIAutomationTextRange_GetAttributeValue, {.code = kE_FAIL});
         return w;
       },
       "readonly_or_unknown"},
      {"a value pattern and two selections",
       [&](UiaDesk& d) {
         auto e = d.editor(text, 6, 6);
         e->set_selections({{0, 2}, {7, 9}});
         return e->window();
       },
       "readonly_or_unknown"},
      {"no selection at all",
       [&](UiaDesk& d) {
         auto e = d.editor(text, 6, 6);
         // This is not the same as a caret, which is one empty range such as 6, 6. Here there is
         // no range to work from.
         e->set_selections({});
         return e->window();
       },
       "readonly_or_unknown"},
      {"an endpoint cannot move",
       [&](UiaDesk& d) {
         HWND w = d.editor(text, 6, 6)->window();
         // The first move succeeds and the second fails, so the refusal must also release what was
         // obtained before the failure.
         d.os.faults().fail(Op::IUIAutomationTextRange_MoveEndpointByUnit, {.from_call = 2, .code = kE_FAIL});
         return w;
       },
       "context_unavailable"},
      {"the text cannot be read",
       [&](UiaDesk& d) {
         HWND w = d.editor(text, 6, 6)->window();
         d.os.faults().fail(Op::IUIAutomationTextRange_GetText, {.code = kE_FAIL});
         return w;
       },
       "context_unavailable"},
      {"a selection of 513 units",
       [&](UiaDesk& d) { return d.editor(std::u16string(600, u'a'), 10, 523)->window(); }, "truncated_range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new desk for each case keeps the faults, windows and reference counts of one case out of
    // the next.
    UiaDesk desk;
    const HWND target = c.arrange(desk);
    EXPECT_EQ(desk.outcome(target), c.reason);
    // Only the automation object is still held: every failed call's error information was taken too.
    EXPECT_EQ(desk.os.uia_live_references(), 1u);
  }
}

TEST_F(FocusedField, ReadsTheWindowsAroundTheSelection) {
  struct Case {
    const char* name;
    std::u16string text;
    std::size_t start, end;
    UiaFieldSpec field;
    // The expected values give the text before the selection, the text after it and the selected
    // text, then two flags that are true when the edges of the text were reached.
    ContextWindows windows;
  };
  // The selection covers units 300 to 305, with 300 units on either side. A window of 256 leaves
  // 44 unread at each end, so both edge flags are false.
  const std::u16string long_text = std::u16string(300, u'x') + u"[sel]" + std::u16string(300, u'y');
  // In both line-break cases the caret at 6 follows "Hello" and one break, which the provider
  // drops from the text before it. The break is expected back only for the empty line, where the
  // text after the caret starts with another break.
  const std::vector<Case> cases = {
      {"a caret in the middle", u"Thanks for your help", 6, 6, {}, {"Thanks", " for your help", "", true, true}},
      {"a selection", u"Say hello world", 4, 9, {}, {"Say ", " world", "hello", true, true}},
      {"a caret at the very start", u"Hello", 0, 0, {}, {"", "Hello", "", true, true}},
      {"a caret at the very end", u"Hello", 5, 5, {}, {"Hello", "", "", true, true}},
      {"256 units each side, the edges out of reach", long_text, 300, 305, {},
       {std::string(256, 'x'), std::string(256, 'y'), "[sel]", false, false}},
      {"non-ASCII text in UTF-8", u"Gr\u00fc\u00dfe an \U0001F600", 5, 5, {},
       {"Gr\u00fc\u00dfe", " an \U0001F600", "", true, true}},
      // A provider that keeps a range's final line break to itself: the caret's empty line shows
      // as one LF after the text before it.
      {"a caret at the start of an empty line", u"Hello\n\nWorld", 6, 6, {.text_drops_final_line_break = true},
       {"Hello\n", "\nWorld", "", true, true}},
      {"a caret at the start of a line with text", u"Hello\nWorld", 6, 6, {.text_drops_final_line_break = true},
       {"Hello", "World", "", true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UiaDesk desk;
    const HWND target = desk.editor(c.text, c.start, c.end, c.field)->window();
    {
      // Lives in its own block so that the snapshot, which holds the text pattern, is destroyed
      // before the live references are counted.
      auto snapshot = desk.analyse(target);
      // Ends the whole test, later cases included, because the lines below dereference the
      // snapshot.
      ASSERT_TRUE(snapshot) << snapshot.error();
      EXPECT_EQ(snapshot->windows, c.windows);
      EXPECT_EQ(snapshot->windows.language, kUnknownLanguage);
      EXPECT_EQ(snapshot->target, target);
      EXPECT_EQ(snapshot->captured_at, clock.now());
    }
    EXPECT_EQ(desk.os.uia_live_references(), 1u);
  }
}

TEST_F(FocusedField, SelectionOf512UnitsIsReadAnd513IsTruncated) {
  UiaDesk desk;
  // 522 - 10 = 512 units, which is still read in full. The refusal table has the neighbouring
  // case, 10 to 523, which is one unit too long.
  const HWND target = desk.editor(std::u16string(600, u'a'), 10, 522)->window();
  auto snapshot = desk.analyse(target);
  ASSERT_TRUE(snapshot) << snapshot.error();
  // size() counts UTF-8 bytes, which match the UTF-16 units here only because the text is ASCII.
  EXPECT_EQ(snapshot->windows.selection.size(), 512u);

  // read_range_text on its own: 513 units are refused whatever the text.
  ComRef<IUIAutomationTextRange> document;
  ASSERT_EQ(desk.os.IUIAutomationTextPattern_get_DocumentRange(snapshot->text_pattern.get(), &document), kS_OK);
  auto whole = read_range_text(document.get());
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), "truncated_range");
}

TEST_F(FocusedField, FieldOfARendererProcessCountsWhenItsWindowIsAmongThe128Ancestors) {
  // The pairs lie on both sides of the limit: a window at position 128 still counts, while at 129
  // it is out of reach and the field is refused.
  for (const auto& [position, outcome] :
       std::vector<std::pair<unsigned, std::string>>{{2, "accepted"}, {128, "accepted"}, {129, "unsupported_field"}}) {
    SCOPED_TRACE(position);
    UiaDesk desk;
    auto browser = desk.os.add_browser({.text = u"Thanks", .selection_start = 6, .selection_end = 6,
                                        .window_position = position});
    desk.os.set_foreground(browser->window());
    EXPECT_EQ(desk.outcome(browser->window()), outcome);
    EXPECT_EQ(desk.os.uia_live_references(), 1u);
  }

  // The window must still be in front once its element is found.
  UiaDesk desk;
  auto browser = desk.os.add_browser({.text = u"Thanks", .selection_start = 6, .selection_end = 6});
  desk.os.set_foreground(browser->window());
  // The target is in front when the analysis starts and loses the foreground at the fifth
  // CompareElements call. The reason is then unsupported_field, not the focus_changed given when
  // another window is in front from the start.
  desk.os.faults().before(Op::IUIAutomation_CompareElements, 5, [&] { desk.os.set_foreground(desk.other); });
  EXPECT_EQ(desk.outcome(browser->window()), "unsupported_field");
}

TEST_F(FocusedField, ProcessNamesArePreparedBeforeTheyAreCompared) {
  EXPECT_EQ(prepared_process_name("WindowsTerminal"), "windowsterminal");
  // Repeated ".exe" endings are removed in any letter case, so this name loses two of them, and
  // the rest is lower-cased.
  EXPECT_EQ(prepared_process_name("Code - Insiders.exe.EXE"), "code - insiders");
  EXPECT_EQ(prepared_process_name("pwsh.exe.exe"), "pwsh");
  // Only ASCII letters are lower-cased: the two bytes of the capital A with diaeresis stay as they
  // are. The literal is split because D is a hex digit and would otherwise be read as part of the
  // \x84 escape.
  EXPECT_EQ(prepared_process_name("\xC3\x84" "DIT.exe"), "\xC3\x84" "dit");
}

TEST_F(FocusedField, SimulatedRangesMoveByUtf16UnitsAndClampAtTheEdges) {
  UiaDesk desk;
  // The text has five units: 'a', a surrogate pair, 'b' and 'c'. The selection from 1 to 3 covers
  // exactly the pair.
  desk.editor(u"a\U0001F600bc", 1, 3);
  ComRef<IUIAutomationCacheRequest> request;
  ComRef<IUIAutomationElement> element;
  ComRef<IUIAutomationTextPattern> pattern;
  // Goes from cache request to focused element to text pattern. The later steps use the pointers
  // fetched before them, so a failed step ends the test.
  ASSERT_EQ(desk.os.IUIAutomation_CreateCacheRequest(desk.automation.get(), &request), kS_OK);
  ASSERT_EQ(desk.os.IUIAutomation_GetFocusedElementBuildCache(desk.automation.get(), request.get(), &element), kS_OK);
  ASSERT_EQ(desk.os.IUIAutomationElement_GetCurrentPatternAs(element.get(), kUIA_TextPatternId, &pattern), kS_OK);
  auto range = get_single_selection(pattern.get());
  ASSERT_TRUE(range);
  int moved = 0;
  // moved receives the signed distance actually covered. The start can only go back from 1 to 0,
  // so a request for -5 reports -1.
  EXPECT_EQ(desk.os.IUIAutomationTextRange_MoveEndpointByUnit(range->get(), TextPatternRangeEndpoint_Start,
                                                              TextUnit_Character, -5, &moved), kS_OK);
  EXPECT_EQ(moved, -1);
  // The end stands at 3 with two units left before 5, so a request for 9 reports 2. The range now
  // spans the whole text.
  EXPECT_EQ(desk.os.IUIAutomationTextRange_MoveEndpointByUnit(range->get(), TextPatternRangeEndpoint_End,
                                                              TextUnit_Character, 9, &moved), kS_OK);
  EXPECT_EQ(moved, 2);
  std::u16string text;
  EXPECT_EQ(desk.os.IUIAutomationTextRange_GetText(range->get(), 2, &text), kS_OK);
  EXPECT_EQ(text, u"a\xD83D");  // cut at its maximum, even inside a surrogate pair
}

}  // namespace
