#include <gtest/gtest.h>

#include <future>

#include "capture/powershell_worker.hpp"
#include "input/clipboard.hpp"
#include "input/stepped_clock.hpp"
#include "input/support.hpp"
#include "platform/platform.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"
#include "win32/api.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
using namespace ruva::platform;
using input::InsertionStatus;

namespace {

std::string error_of(const util::Result<void>& result) { return result ? "<ok>" : result.error(); }

TEST(PlatformFixedSlots, AnswerTheirValuesWithoutTouchingTheSystem) {
  // No operating-system interface is installed: any seam call would panic.
  const WindowsPlatform windows;
  const Platform& p = windows;
  const PathList some_files = {"C:\\a.txt", "C:\\b.txt"};
  bool completed = util::run_catching_panics([&] {
    EXPECT_TRUE(p.list_permission_statuses().empty());
    for (auto kind : {PermissionKind::Accessibility, PermissionKind::ScreenRecording, PermissionKind::Automation})
      EXPECT_EQ(error_of(p.open_permission_settings_page(kind)), "Permission settings are not available on this platform.");
    EXPECT_FALSE(p.fixed_false_4());
    EXPECT_EQ(p.read_clipboard_image_method(), std::nullopt);
    auto none_21 = p.fixed_none_21();
    ASSERT_TRUE(none_21);
    EXPECT_EQ(*none_21, std::nullopt);
    EXPECT_EQ(p.fixed_none_32(), std::nullopt);
    EXPECT_FALSE(p.fixed_false_38());
    EXPECT_TRUE(p.fixed_true_39());
    for (const PathList& paths : {PathList{}, some_files}) {
      EXPECT_EQ(error_of(p.copy_files_unsupported(paths)), "Copying files is not implemented on this platform.");
      EXPECT_EQ(error_of(p.drag_files_unsupported(paths)), "Dragging files is not implemented on this platform.");
    }
    for (auto target : {std::optional<win32::HWND>(), std::optional<win32::HWND>(42)})
      EXPECT_EQ(error_of(p.paste_unsupported(target)), "Pasting is not implemented on this platform.");
  });
  EXPECT_TRUE(completed);
}

TEST(PlatformFixedSlots, TheInterfaceObjectIsTheStatelessWindowsOne) {
  const Platform& object = platform_object();
  EXPECT_EQ(&object, &platform_object());
  EXPECT_NE(dynamic_cast<const WindowsPlatform*>(&object), nullptr);
  EXPECT_EQ(sizeof(WindowsPlatform), sizeof(void*)) << "no data beside the interface";
}

TEST(PlatformFixedSlots, LaunchedHiddenOnlyForAnExactArgumentInBothSlots) {
  const WindowsPlatform p;
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  const Case cases[] = {
      {{"ruva-di.exe", "--hidden"}, true},
      {{"ruva-di.exe", "--new-chat", "--hidden"}, true},
      {{"ruva-di.exe"}, false},
      {{"ruva-di.exe", "--HIDDEN", "--hidden=1", "hidden"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p.launched_hidden(c.args), c.hidden) << c.args.back();
    EXPECT_EQ(p.launched_hidden_19(c.args), c.hidden) << c.args.back();
  }
}

// ---- the forwarding slots' mappings ----

TEST(PlatformMappings, SelectedTextFromTheProbe) {
  using Probed = util::Result<SelectedContent>;
  struct Case {
    const char* name;
    Probed probed;
    util::Result<std::optional<std::string>> expected;
  };
  const Case cases[] = {
      {"text", Probed(SelectedContent(std::string("picked words"))), std::optional<std::string>("picked words")},
      {"files", Probed(SelectedContent(PathList{"C:\\report.pdf"})), std::optional<std::string>()},
      {"nothing", Probed(SelectedContent()), std::optional<std::string>()},
      {"failure", Probed(util::fail("Clipboard operation state is unavailable.")),
       util::fail("Clipboard operation state is unavailable.")},
  };
  for (const auto& c : cases) EXPECT_EQ(selected_text_from(c.probed), c.expected) << c.name;
}

TEST(PlatformMappings, SelectedFilesFromTheShellSelection) {
  EXPECT_EQ(selected_files_from(capture::ShellFiles{{"C:\\a", "C:\\b"}}), PathList({"C:\\a", "C:\\b"}));
  EXPECT_EQ(selected_files_from(capture::ShellNotApplicable{}), PathList());
  EXPECT_EQ(selected_files_from(capture::ShellUnavailable{}), PathList());
}

TEST(PlatformMappings, SelectedContentFromFilesOrText) {
  using Probe = input::SelectionProbeResult;
  struct Case {
    const char* name;
    util::Result<Probe> selected;
    util::Result<SelectedContent> expected;
  };
  const Case cases[] = {
      {"text", Probe{Probe::Text{"words"}}, SelectedContent(std::string("words"))},
      {"files", Probe{Probe::Files{{"C:\\a.txt"}}}, SelectedContent(PathList{"C:\\a.txt"})},
      {"nothing", Probe{}, SelectedContent()},
      {"failure", util::fail("Clipboard operation state is unavailable."),
       util::fail("Clipboard operation state is unavailable.")},
  };
  for (const auto& c : cases) EXPECT_EQ(selected_content_from(c.selected), c.expected) << c.name;
}

TEST(PlatformMappings, InsertionOutcomes) {
  struct Case {
    InsertionStatus status;
    std::optional<std::string> message;
    std::string expected;
  };
  const Case cases[] = {
      {InsertionStatus::Inserted, std::nullopt, "<ok>"},
      {InsertionStatus::Inserted, "pasted with Ctrl+V", "<ok>"},
      {InsertionStatus::Dispatched, "sent", "<ok>"},
      {InsertionStatus::ClipboardOnly, "The text is on the clipboard.", "The text is on the clipboard."},
      {InsertionStatus::ClipboardOnly, std::nullopt, "The text could not be inserted."},
      {InsertionStatus::Failed, "The target refused the text.", "The target refused the text."},
      {InsertionStatus::Failed, std::nullopt, "The text could not be inserted."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(insertion_result({c.status, c.message})), c.expected) << static_cast<int>(c.status);
}

// ---- slots over the seam ----

class PlatformOnSimWin : public testing_support::ClipboardTest {
 protected:
  WindowsPlatform p;
};

TEST_F(PlatformOnSimWin, ClipboardWriteAnswersSuccessOrTheLocksText) {
  ASSERT_EQ(error_of(p.write_clipboard_text_method("written", std::optional<std::string_view>("<b>written</b>"))), "<ok>");
  EXPECT_EQ(clipboard_text(), "written");

  std::async(std::launch::async, [] {
    util::run_catching_panics([] {
      auto guard = input::clipboard_operation_lock();
      util::panic("a clipboard holder failed");
    });
  }).get();
  EXPECT_EQ(error_of(p.write_clipboard_text_method("later", std::nullopt)), "Clipboard operation state is unavailable.");
  EXPECT_EQ(clipboard_text(), "written");
}

TEST_F(PlatformOnSimWin, PowerShellSlotsWarmUpAndQueryTheOneWorker) {
  os.set_foreground(os.add_file_manager({.selected = {u"C:\\a.txt", u"C:\\b.txt"}})->window());
  p.warm_up_powershell();
  EXPECT_EQ(os.powershell_requests(), std::vector<std::string>{"$null = 1"});
  EXPECT_EQ(p.read_explorer_selection_powershell(), (PathList{"C:\\a.txt", "C:\\b.txt"}));
  EXPECT_EQ(os.spawn_log().size(), 1u);
  (*capture::powershell_worker_slot().lock())->reset();
}

TEST_F(PlatformOnSimWin, ClipboardTextIsTheNormalisedRead) {
  user_copies({{win32::kCF_UNICODETEXT, testing_support::unicode_text(u"\r\nfrom the user\n")}});
  EXPECT_EQ(p.read_clipboard_text_normalized(), "from the user");
}

TEST_F(PlatformOnSimWin, ForegroundTargetIsTheRawForegroundWindowAndNothingElse) {
  os.SetForegroundWindow(user_app);
  const ForegroundTarget target = p.foreground_target();
  EXPECT_EQ(target.window, p.foreground_window_raw());
  EXPECT_EQ(target.window, std::optional(user_app));
  EXPECT_EQ(target.detail, std::nullopt);
}

TEST_F(PlatformOnSimWin, ShellOpenFailuresCarryTheirSlotsPrefix) {
  EXPECT_EQ(error_of(p.shell_open_url("")),
            "The link could not be opened: The target is empty or contains a NUL character.");
  EXPECT_EQ(error_of(p.open_folder_path(std::string("C:\\a\0b", 6))),
            "The folder could not be opened: The target is empty or contains a NUL character.");
  os.faults().fail(win32::sim::Op::ShellExecuteW, {.code = 2});
  EXPECT_EQ(error_of(p.open_folder_path("C:\\missing")),
            "The folder could not be opened: ShellExecuteW failed with code 2");
  os.faults().fail(win32::sim::Op::ShellExecuteW, {.code = 2});
  EXPECT_EQ(error_of(p.shell_open_url("https://example.com/")),
            "The link could not be opened: ShellExecuteW failed with code 2");
  EXPECT_TRUE(os.shell_opened().empty());

  ASSERT_EQ(error_of(p.shell_open_url("https://example.com/x")), "<ok>");
  os.plant_file(u"C:\\Users\\me");
  ASSERT_EQ(error_of(p.open_folder_path("C:\\Users\\me")), "<ok>");
  EXPECT_EQ(os.shell_opened(), (std::vector<std::u16string>{u"https://example.com/x", u"C:\\Users\\me"}));
}

TEST_F(PlatformOnSimWin, SelectedTextIsTheForegroundSelectionAndActivationBringsTheTargetToFront) {
  auto editor = os.add_text_editor({.text = u"some picked words", .selection_start = 5, .selection_end = 11});
  os.set_foreground(editor->window());
  user_copies({{win32::kCF_UNICODETEXT, testing_support::unicode_text(u"the user's")}});
  testing_support::SteppedClock stepped;  // the probe polls the clipboard on it
  util::ScopedClock use_stepped(stepped);
  stepped.before_move = [&] { os.wait_input_idle(); };
  auto read = std::async(std::launch::async, [&] { return p.read_selected_text(); });
  EXPECT_EQ(stepped.run(read), util::Result<std::optional<std::string>>(std::optional<std::string>("picked")));
  EXPECT_EQ(clipboard_text(), "the user's");

  os.set_foreground(user_app);
  ASSERT_EQ(error_of(p.activate_target_method(editor->window())), "<ok>");
  EXPECT_EQ(os.GetForegroundWindow(), editor->window());
  os.close_window(user_app);
  EXPECT_EQ(error_of(p.activate_target_method(user_app)), "The target window is no longer visible or usable.");
}

TEST_F(PlatformOnSimWin, InsertionEndingsAndTheScreenshotSlotServingOnlyTheSystemTool) {
  // Slot 35 inserts; an ending with the text only on the clipboard is its failure.
  EXPECT_EQ(error_of(p.insert_text_method(std::nullopt, "text", std::nullopt)),
            "No target window; the text is on the clipboard.");

  for (auto method : {core::ScreenshotMethod::Overlay, core::ScreenshotMethod::Cosmic}) {
    auto shot = p.take_system_screenshot_png(method);
    ASSERT_TRUE(shot);
    EXPECT_TRUE(std::holds_alternative<ScreenshotUnsupported>(*shot));
  }
  EXPECT_TRUE(os.input_log().empty());  // not a key was sent for them
}

}  // namespace
