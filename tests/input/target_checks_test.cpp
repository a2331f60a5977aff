/*
 * Tests the checks made around sending input to a target window: whether it needs elevation, which
 * program owns it, whether it is still the same window, whether it can be brought to the front and
 * keep the focus, and which paste chord suits it. The fixture tests run against a simulated
 * Windows, where they set up processes, windows and injected failures, then compare both the
 * answers and the traces left behind, such as open process handles and thread attachments. The
 * last two tests are plain tables over functions that get all they need as arguments.
 */
#include <gtest/gtest.h>

#include <future>

#include "input/foreground.hpp"
#include "input/target_checks.hpp"
#include "input/support.hpp"

using namespace ruva;
using namespace ruva::win32;
using namespace ruva::input;
using namespace std::chrono_literals;
using SimElevation = sim::Elevation;
using sim::Op;
using testing_support::error_of;

namespace {

// Members are built in this order and destroyed in reverse: the clock and the simulated system
// must exist before the scopes that install them, and both scopes must be active before the
// windows are added and the code under test runs. GoogleTest builds a new fixture for each test,
// so faults, policies and logs do not carry over.
class TargetChecks : public testing::Test {
 protected:
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  sim::SimWin os;
  ScopedApi use_os{os};
  ScopedForegroundState fresh_foreground;

  HWND own = os.add_window({.process_id = 0, .class_name = u"RuvaChat"});
  std::shared_ptr<sim::apps::TextEditor> editor = os.add_text_editor({.text = u"text", .process_id = 5100});
  HWND target = editor->window();

  // Every attach that succeeded was undone by a detach of the same pair.
  bool attachments_balanced() const { return os.thread_attachments() == 0; }
};

// Goes through all nine pairs of levels. Only a target known to be elevated with ourselves known
// not to be gives true; an unreadable level on either side gives false.
TEST_F(TargetChecks, ElevationNeededOnlyForAnElevatedTargetWhileWeAreKnownNotToBe) {
  const SimElevation levels[] = {SimElevation::Yes, SimElevation::No, SimElevation::Unreadable};
  for (auto target_level : levels) {
    for (auto own_level : levels) {
      os.set_process(6000, {.image_path = u"C:\\app.exe", .elevation = target_level});
      os.set_own_elevation(own_level);
      const bool expected = target_level == SimElevation::Yes && own_level == SimElevation::No;
      EXPECT_EQ(target_requires_elevation(true, 6000), expected)
          << static_cast<int>(target_level) << " / " << static_cast<int>(own_level);
    }
  }
  // From here the levels are the one pair that answers true, so each false below comes from the
  // single thing that differs: the found flag, the process id or the process being gone.
  os.set_own_elevation(SimElevation::No);
  os.set_process(6000, {.image_path = u"C:\\app.exe", .elevation = SimElevation::Yes});
  EXPECT_FALSE(target_requires_elevation(false, 6000));                   // not found
  EXPECT_FALSE(target_requires_elevation(true, os.own_process_id()));     // ourselves
  os.set_process(6000, {.image_path = u"C:\\app.exe", .elevation = SimElevation::Yes, .alive = false});
  EXPECT_FALSE(target_requires_elevation(true, 6000));                    // gone: unknown
  EXPECT_FALSE(target_requires_elevation(true, 6999));                    // never existed

  EXPECT_EQ(is_process_elevated(6999), input::Elevation::Unknown);
  // The fault is used up by one call: the first query after it answers Unknown, the second reads
  // the real level. A failed read must not be taken for "not elevated".
  os.faults().fail(Op::GetTokenInformation, {.code = 5});
  os.set_process(6000, {.image_path = u"C:\\app.exe", .elevation = SimElevation::Yes});
  EXPECT_EQ(is_process_elevated(6000), input::Elevation::Unknown);
  EXPECT_EQ(is_process_elevated(6000), input::Elevation::Yes);
  // Counts the failed queries too, so a path that returns early without closing its process handle
  // shows up here.
  EXPECT_EQ(os.open_process_handles(), 0u);
}

// The name is the last path component cut at its last dot, so archive.tar.gz gives archive.tar,
// while a dot in first place does not count as an extension. A path without a last component gives
// no name. The long path has 3 + 520 + 4 = 527 units, over the limit of 512, and gives none rather
// than a shortened one.
TEST_F(TargetChecks, ExecutableNamesAreTheImagesFileStem) {
  struct Case {
    std::u16string path;
    std::optional<std::string> name;
  } cases[] = {
      {u"C:\\Users\\me\\AppData\\Local\\Programs\\Microsoft VS Code\\Code.exe", "Code"},
      {u"C:\\tools\\runner", "runner"},
      {u"C:\\tools\\archive.tar.gz", "archive.tar"},
      {u"C:\\tools\\.hidden", ".hidden"},
      {u"C:\\tools\\name.", "name"},
      {u"\\\\?\\C:\\Program Files\\App\\App.EXE", "App"},
      {u"C:\\", std::nullopt},
      {u"C:\\tools\\bad\xD800.exe", "bad\xEF\xBF\xBD"},      // a lone surrogate, replaced
      {u"C:\\" + std::u16string(520, u'x') + u".exe", std::nullopt},  // longer than 512 units
  };
  for (const auto& c : cases) {
    // Replaces the image of the process that owns the editor window, so the same handle is looked
    // up anew for each path.
    os.set_process(5100, {.image_path = c.path});
    EXPECT_EQ(target_process_name(target), c.name) << c.name.value_or("<none>");
  }
  os.set_process(5100, {.image_path = u"C:\\x\\Code.exe"});
  // Each fault hits one later call, first the path query and then the opening of the process. The
  // final "Code" shows that the failures came from the faults alone and that no failed answer was
  // kept.
  os.faults().fail(Op::QueryFullProcessImageNameW, {.code = 5});
  EXPECT_EQ(target_process_name(target), std::nullopt);
  os.faults().fail(Op::OpenProcess, {.code = 5});
  EXPECT_EQ(target_process_name(target), std::nullopt);
  EXPECT_EQ(target_process_name(0), std::nullopt);
  EXPECT_EQ(target_process_name(target), "Code");
  EXPECT_EQ(os.open_process_handles(), 0u);
}

// A window handle alone does not identify a target, since Windows may give it to another window
// later. The process id recorded in the identity is compared with the one that owns the handle
// now.
TEST_F(TargetChecks, AReusedHandleIsNoLongerTheTarget) {
  const TargetIdentity identity{"notepad", true, 5100};
  os.set_foreground(target);
  EXPECT_TRUE(identity_still_valid(identity, target, false));
  EXPECT_TRUE(check_before_dispatch(identity, target, false));
  EXPECT_TRUE(identity_still_valid(TargetIdentity{}, target, false));  // no process known: any will do

  // The handle value stays the same but now belongs to process 5200 instead of 5100, so the
  // identity fails.
  os.reuse_window_handle(target, {.process_id = 5200, .class_name = u"Other"});
  EXPECT_FALSE(identity_still_valid(identity, target, false));
  EXPECT_EQ(error_of(check_before_dispatch(identity, target, false)), "The target window changed before input dispatch.");

  // Window and identity are the same in both calls; only the last argument decides whether our own
  // window is accepted.
  EXPECT_FALSE(identity_still_valid(TargetIdentity{}, own, false));
  EXPECT_TRUE(identity_still_valid(TargetIdentity{}, own, true));
}

// In the first half the identity still holds, so the error comes from our own window being in
// front. In the second the elevated window is in front and its process id matches, which leaves
// elevation as the only reason to refuse.
TEST_F(TargetChecks, DispatchChecksForegroundAndElevation) {
  const TargetIdentity identity{"notepad", true, 5100};
  os.set_foreground(own);
  EXPECT_EQ(error_of(check_before_dispatch(identity, target, false)), "The target window changed before input dispatch.");
  auto admin = os.add_text_editor({.process_id = 6100, .elevated = true});
  os.set_foreground(admin->window());
  EXPECT_EQ(error_of(check_before_dispatch({"notepad", true, 6100}, admin->window(), false)),
            "target_requires_elevation");
}

TEST_F(TargetChecks, ActivationByPolicyKeepsEveryAttachPaired) {
  const HWND other = os.add_text_editor({.process_id = 5300})->window();
  struct Case {
    const char* what;
    sim::ForegroundPolicy policy;
    std::string error;
  } cases[] = {
      {"allowed", sim::ForegroundPolicy::Allow, "<ok>"},
      {"attached only", sim::ForegroundPolicy::AttachedOnly, "<ok>"},
      {"denied", sim::ForegroundPolicy::Deny, "Windows could not activate the target window."},
  };
  for (const auto& c : cases) {
    // Puts the other window back in front in each round: after a success the target would already
    // be there, and activation would have nothing to do.
    os.set_foreground(other);
    os.set_foreground_policy(c.policy);
    EXPECT_EQ(error_of(activate_target_window(target)), c.error) << c.what;
    EXPECT_EQ(os.GetForegroundWindow(), c.error == "<ok>" ? target : other) << c.what;
    EXPECT_TRUE(attachments_balanced()) << c.what;
  }
  // Two attaches (the foreground's thread and the target's), each undone.
  auto log = os.attach_log();
  // The log runs on through all three cases, so only a minimum is required; stopping here keeps
  // the indexing below in range.
  ASSERT_GE(log.size(), 4u);
  EXPECT_TRUE(log[0].attach && log[0].succeeded);
  EXPECT_TRUE(log[1].attach && log[1].succeeded);
  EXPECT_FALSE(log[2].attach);
  EXPECT_FALSE(log[3].attach);
}

// The minimised target must be refused before any thread is attached, and one already in front
// needs no attach. The log is therefore still empty when the elevated window is activated, and its
// three entries come from that call alone. The refused second attach does not make the activation
// fail.
TEST_F(TargetChecks, AMinimisedTargetIsNotActivatedAndAnElevatedOneRefusesTheAttach) {
  os.set_foreground(own);
  os.set_window_minimized(target, true);
  EXPECT_EQ(error_of(activate_target_window(target)), "The target window is no longer visible or usable.");
  EXPECT_TRUE(os.attach_log().empty());
  EXPECT_EQ(os.GetForegroundWindow(), own);

  os.set_window_minimized(target, false);
  os.set_foreground(target);
  EXPECT_TRUE(activate_target_window(target));  // already in front
  EXPECT_TRUE(os.attach_log().empty());

  auto admin = os.add_text_editor({.process_id = 6100, .elevated = true});
  os.set_foreground(own);
  EXPECT_TRUE(activate_target_window(admin->window()));
  auto log = os.attach_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[0].attach && log[0].succeeded);   // to the foreground's thread
  EXPECT_TRUE(log[1].attach && !log[1].succeeded);  // to the elevated target's: refused
  EXPECT_FALSE(log[2].attach);                      // only what succeeded is undone
  EXPECT_EQ(log[2].to, log[0].to);
  EXPECT_TRUE(attachments_balanced());
}

// The call waits on the virtual clock, so it runs on a second thread while this one moves time.
// Time may advance only once that wait has started; otherwise its 30 ms would begin after the jump
// and get() would never return.
TEST_F(TargetChecks, FocusMustHoldThirtyMillisecondsAfterActivation) {
  const HWND intruder = os.add_text_editor({.process_id = 5300})->window();
  os.set_foreground(own);
  auto kept = std::async(std::launch::async, [&] { return ensure_target_focused(target); });
  clock.wait_for_waiters(1);
  clock.advance(30ms);
  EXPECT_TRUE(kept.get());

  os.set_foreground(own);
  auto lost = std::async(std::launch::async, [&] { return ensure_target_focused(target); });
  clock.wait_for_waiters(1);
  // The other window comes to the front while the wait is still pending, so the check made after
  // the 30 ms finds the focus gone.
  os.user_activates(intruder);
  clock.advance(30ms);
  EXPECT_EQ(error_of(lost.get()), "The target window lost focus after activation.");

  // Activation fails before the wait begins, so this call can run on the test's own thread with
  // nobody advancing the clock.
  os.set_foreground_policy(sim::ForegroundPolicy::Deny);
  EXPECT_EQ(error_of(ensure_target_focused(target)), "Windows could not activate the target window.");
}

TEST_F(TargetChecks, FocusSnapshotOfTheTargetsThread) {
  auto snapshot = read_focus_snapshot(target);
  EXPECT_EQ(snapshot.window_class, "SimTextEditor");
  EXPECT_EQ(snapshot.focus_class, "SimTextEditor");
  EXPECT_TRUE(snapshot.caret && snapshot.has_focus && snapshot.target_is_focus);

  auto explorer = os.add_file_manager({});
  const HWND view = os.add_child_window(explorer->window(), u"DirectUIHWND");
  // Focus sits on a child of the target and there is no caret, so has_focus is true while
  // target_is_focus is false.
  os.set_thread_focus(explorer->window(), view, 0);
  snapshot = read_focus_snapshot(explorer->window());
  EXPECT_EQ(snapshot.window_class, "CabinetWClass");
  EXPECT_EQ(snapshot.focus_class, "DirectUIHWND");
  EXPECT_FALSE(snapshot.caret);
  EXPECT_TRUE(snapshot.has_focus);
  EXPECT_FALSE(snapshot.target_is_focus);

  // Without the thread's focus information the window class is still read, and the focus fields
  // stay empty or false instead of failing the whole snapshot.
  os.faults().fail(Op::GetGUIThreadInfo, {.code = 87});
  snapshot = read_focus_snapshot(target);
  EXPECT_EQ(snapshot.window_class, "SimTextEditor");
  EXPECT_EQ(snapshot.focus_class, std::nullopt);
  EXPECT_FALSE(snapshot.caret || snapshot.has_focus || snapshot.target_is_focus);
  EXPECT_EQ(read_focus_snapshot(0).window_class, std::nullopt);
}

// The snapshot values are window class, focus class, caret, has_focus and target_is_focus; those
// left out keep their defaults. Only an unverified Auto insertion into a shell window can lack a
// field, and a caret or an editable focus class rules that out. A browser class counts only when
// the target itself has the focus: the same Chrome_WidgetWin_1 gives false with target_is_focus
// and true without it.
TEST(EditableField, WhenATargetHasNoFieldToPasteInto) {
  struct Case {
    const char* what;
    InsertMethod method;
    bool verified;
    FocusSnapshot snapshot;
    bool lacks;
  } cases[] = {
      {"Explorer without caret", InsertMethod::Auto, false, {"CabinetWClass", "DirectUIHWND", false, true, false}, true},
      {"Explorer, selection re-read", InsertMethod::Auto, true, {"CabinetWClass", "DirectUIHWND", false, true, false},
       false},
      {"Explorer with a chosen method", InsertMethod::PasteCtrlV, false, {"CabinetWClass", std::nullopt}, false},
      {"the desktop", InsertMethod::Auto, false, {"WorkerW", std::nullopt}, true},
      {"the taskbar, upper case", InsertMethod::Auto, false, {"SHELL_TRAYWND", std::nullopt}, true},
      {"a caret", InsertMethod::Auto, false, {"CabinetWClass", std::nullopt, true}, false},
      {"Explorer's rename field", InsertMethod::Auto, false, {"CabinetWClass", "Edit"}, false},
      {"a rich edit", InsertMethod::Auto, false, {"Progman", "RichEdit20W"}, false},
      {"a console", InsertMethod::Auto, false, {"Progman", "ConsoleWindowClass"}, false},
      {"a browser window focused itself", InsertMethod::Auto, false, {"Progman", "Chrome_WidgetWin_1", false, true, true},
       false},
      {"a browser class on another window", InsertMethod::Auto, false,
       {"Progman", "Chrome_WidgetWin_1", false, true, false}, true},
      {"the bare browser prefix", InsertMethod::Auto, false, {"Progman", "Chrome_WidgetWin_", false, true, true}, false},
      {"an editor", InsertMethod::Auto, false, {"Notepad", "Notepad"}, false},
      {"nothing known", InsertMethod::Auto, false, {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(lacks_editable_field(c.method, c.verified, c.snapshot), c.lacks) << c.what;
}

// Under Auto a terminal class on either the window or the focused control is enough for
// Shift+Insert. The whole name must match, so PuTTYx gets Ctrl+V, as does a target with no known
// class. A chosen paste method overrides the class, and SendInput has no chord at all.
TEST(PasteChordChoice, TerminalsGetShiftInsertAndChosenMethodsTheirOwnKeys) {
  using C = std::optional<std::string>;
  struct Case {
    InsertMethod method;
    C window_class, focus_class;
    std::optional<PasteChord> chord;
  } cases[] = {
      {InsertMethod::Auto, "PuTTY", C{}, PasteChord::ShiftInsert},
      {InsertMethod::Auto, "Host", "mintty", PasteChord::ShiftInsert},
      {InsertMethod::Auto, "KiTTY", "KiTTY", PasteChord::ShiftInsert},
      {InsertMethod::Auto, "ConsoleWindowClass", "ConsoleWindowClass", PasteChord::CtrlV},
      {InsertMethod::Auto, "PuTTYx", C{}, PasteChord::CtrlV},
      {InsertMethod::Auto, C{}, C{}, PasteChord::CtrlV},
      {InsertMethod::PasteCtrlV, "PuTTY", C{}, PasteChord::CtrlV},
      {InsertMethod::PasteCtrlShiftV, C{}, C{}, PasteChord::CtrlShiftV},
      {InsertMethod::PasteShiftInsert, C{}, C{}, PasteChord::ShiftInsert},
      {InsertMethod::SendInput, "PuTTY", C{}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_paste_chord(c.method, c.window_class, c.focus_class), c.chord)
        << static_cast<int>(c.method) << " " << c.window_class.value_or("-");
}

}  // namespace
