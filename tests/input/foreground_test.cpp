/*
 * Tests which window a capture or text action is given as its target, and how the last external
 * window is remembered. The fixture fills a simulated desktop with a window of its own, ordinary
 * foreign windows and some of the shell's, then marks tracking as active. Tests move the
 * foreground or change a window's state and check what the input functions return. The remembered
 * window is shared state, so the order of steps within a test decides the result.
 */
#include <gtest/gtest.h>

#include "input/foreground.hpp"
#include "win32/api.hpp"
#include "win32/sim/simwin.hpp"
#include "support/portable.hpp"

using namespace ruva;
using win32::HWND;

namespace {

struct Foreground : testing::Test {
  win32::sim::SimWin os;
  win32::ScopedApi use{os};
  // Process id 0 makes this window count as the test's own, so it is expected not to be foreign.
  HWND own = os.add_window({.process_id = 0, .class_name = u"RuvaChat"});
  HWND editor = os.add_window({.process_id = testing_support::foreign_process(400), .class_name = u"Notepad"});
  HWND browser = os.add_window({.process_id = testing_support::foreign_process(401), .class_name = u"Chrome_WidgetWin_1"});
  HWND taskbar = os.add_window({.process_id = testing_support::foreign_process(402), .class_name = u"Shell_TrayWnd"});
  // Shares process 402 with the taskbar and the desktop, so the process id cannot tell these
  // windows apart and the class name has to.
  HWND overflow = os.add_window({.process_id = testing_support::foreign_process(402), .class_name = u"NotifyIconOverflowWindow"});
  HWND desktop = os.add_window({.process_id = testing_support::foreign_process(402), .class_name = u"Progman"});
  HWND guarded = os.add_window({.process_id = testing_support::foreign_process(403), .class_name = u"Elevated", .class_name_readable = false});

  input::ScopedForegroundState fresh_state;

  // While tracking is off, last_external_window() returns nullopt, so the fallback to an earlier
  // window could not be tested without this.
  void SetUp() override { fresh_state.pretend_tracking(); }
};

TEST_F(Foreground, WindowTestsAnswerFalseForNullClosedOwnHiddenOrMinimisedWindows) {
  HWND hidden = os.add_window({.process_id = testing_support::foreign_process(404), .visible = false});
  HWND minimised = os.add_window({.process_id = testing_support::foreign_process(405), .minimized = true});
  HWND closed = os.add_window({.process_id = testing_support::foreign_process(406)});
  os.close_window(closed);
  // The two answers are independent: own is usable but not foreign, while a hidden or minimised
  // window is foreign but not usable. A closed window fails both although its handle is not zero.
  struct Case {
    HWND hwnd;
    bool foreign, usable;
  } cases[] = {
      {0, false, false},         {own, false, true},       {editor, true, true},
      {hidden, true, false},     {minimised, true, false}, {closed, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(input::is_foreign_process_window(c.hwnd), c.foreign) << c.hwnd;
    EXPECT_EQ(input::is_window_usable(c.hwnd), c.usable) << c.hwnd;
  }
}

TEST_F(Foreground, TaskbarClassesCompareIgnoringAsciiCaseAndAnUnreadableClassIsNone) {
  // The whole class name has to match, so "Shell_TrayWnd2" is refused although it begins with a
  // taskbar class.
  struct Case {
    std::u16string class_name;
    bool shell;
  } cases[] = {
      {u"Shell_TrayWnd", true},
      {u"SHELL_SECONDARYTRAYWND", true},
      {u"notifyiconoverflowwindow", true},
      {u"TopLevelWindowForOverflowXamlIsland", true},
      {u"Shell_TrayWnd2", false},
      {u"Progman", false},
      {u"\u017Fhell_TrayWnd", false},  // the long s folds to "s" only outside ASCII lower-casing
  };
  for (const auto& c : cases)
    EXPECT_EQ(input::is_shell_window(os.add_window({.process_id = 500, .class_name = c.class_name})), c.shell);
  EXPECT_FALSE(input::is_shell_window(guarded));
  EXPECT_EQ(input::window_class_name(guarded), std::nullopt);
  EXPECT_EQ(input::window_class_name(0), std::nullopt);

  // "Odd", one unpaired surrogate and 200 x's make 204 units. Cut to 127, the name keeps 123 x's.
  // In UTF-8 the replaced surrogate takes three bytes, which gives 3 + 3 + 123 = 129.
  HWND odd = os.add_window({.process_id = 500, .class_name = std::u16string(u"Odd\xD800") + std::u16string(200, u'x')});
  auto name = input::window_class_name(odd);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->substr(0, 6), "Odd\xEF\xBF\xBD");  // the unpaired surrogate, replaced
  EXPECT_EQ(name->size(), 6u + 123u);                // at most 127 units of the 128-unit buffer
}

// What a capture or text action targets, by the window that has the focus when it starts.
TEST_F(Foreground, TheUsableForegroundFallsBackToTheLastExternalWindow) {
  // The rows run in order and build on each other. The first makes editor the remembered window,
  // which the next four fall back to; later rows replace it. The desktop is returned while it has
  // the focus but is not offered as a fallback afterwards.
  struct Case {
    const char* what;
    HWND focused;
    std::optional<HWND> target;
  } cases[] = {
      {"an external window", editor, editor},
      {"our own chat window", own, editor},
      {"the taskbar", taskbar, editor},
      {"the tray overflow", overflow, editor},
      {"nothing", 0, editor},
      {"another external window", browser, browser},
      {"an unreadable class", guarded, guarded},
      {"the desktop", desktop, desktop},
      {"our own window after the desktop", own, std::nullopt},  // the desktop replaced the older window
  };
  for (const auto& c : cases) {
    os.set_foreground(c.focused);
    EXPECT_EQ(input::foreground_window_usable(), c.target) << c.what;
  }
}

TEST_F(Foreground, TheRawForegroundMayBeOurOwnAndIsRememberedOnlyWhenExternal) {
  os.set_foreground(editor);
  EXPECT_EQ(input::foreground_window_raw(), editor);
  os.set_foreground(own);
  EXPECT_EQ(input::foreground_window_raw(), own);
  os.set_foreground(taskbar);
  EXPECT_EQ(input::foreground_window_raw(), taskbar);
  // Neither our own window nor the taskbar, both returned above, has replaced the editor.
  EXPECT_EQ(input::last_external_window(), editor);
  os.set_foreground(0);
  EXPECT_EQ(input::foreground_window_raw(), std::nullopt);
}

TEST_F(Foreground, TheLastExternalWindowIsOfferedOnlyWhileTrackingAndWhileUsable) {
  input::remember_external_foreground(guarded);
  EXPECT_EQ(input::last_external_window(), guarded);  // an unreadable class is handed out too
  input::remember_external_foreground(editor);
  // Minimising only suspends the offer. The handle stays remembered, so restoring the window is
  // enough and nothing has to be remembered again.
  os.set_window_minimized(editor, true);
  EXPECT_EQ(input::last_external_window(), std::nullopt);
  os.set_window_minimized(editor, false);
  EXPECT_EQ(input::last_external_window(), editor);  // restored: offered again
  input::foreground_state().tracking_active = false;
  EXPECT_EQ(input::last_external_window(), std::nullopt);
  // Tracking is switched on again first, so that the last nullopt is due to the closed window and
  // not to this flag.
  input::foreground_state().tracking_active = true;
  os.close_window(editor);
  EXPECT_EQ(input::last_external_window(), std::nullopt);
}

}  // namespace
