// The COM method of the shell selection on SimWin's shell views: the view search, the item
// reading, every failing step, the single-flight worker and its 150 ms wait, and the record.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/shell_selection.hpp"
#include "input/foreground.hpp"
#include "input/support.hpp"
#include "util/clock.hpp"
#include "util/thread.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
using namespace std::chrono_literals;
using capture::ShellFiles;
using capture::ShellNotApplicable;
using capture::ShellSelection;
using capture::ShellUnavailable;
using win32::sim::Op;
using win32::sim::ShellItem;
using win32::sim::ShellViewSpec;
using Paths = std::vector<std::string>;

namespace {

constexpr const char* kRecordPrefix = "shell selection took=";

std::vector<ShellItem> files(const std::vector<std::u16string>& paths) {
  std::vector<ShellItem> items;
  for (const auto& path : paths) items.push_back(ShellItem::file(path));
  return items;
}

// The shell-selection records written so far.
std::vector<nlohmann::json> shell_records() {
  std::vector<nlohmann::json> found;
  for (const auto& line : testing_support::all_diagnostics_records()) {
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_object() && record.value("message", "").starts_with(kRecordPrefix)) found.push_back(record);
  }
  return found;
}

class ComSelectionTest : public ::testing::Test {
 protected:
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  win32::sim::SimWin os;
  win32::ScopedApi installed{os};
  input::ScopedForegroundState fresh_foreground;

  ~ComSelectionTest() override { wait_worker_gone(); }

  static void wait_worker_gone() {
    while (capture::shell_selection_in_flight()) std::this_thread::yield();
  }

  win32::HWND explorer(std::vector<ShellViewSpec> views, std::u16string class_name = u"CabinetWClass") {
    auto window = os.add_file_manager({.class_name = std::move(class_name), .views = std::move(views)})->window();
    os.set_foreground(window);
    return window;
  }

  // One call; the statuses it recorded.
  struct Outcome {
    ShellSelection selection;
    std::vector<std::string> statuses;
  };
  Outcome read() {
    auto before = shell_records().size();
    Outcome outcome{capture::read_shell_selection(false), {}};
    wait_worker_gone();
    auto records = shell_records();
    for (auto i = before; i < records.size(); ++i) {
      std::string message = records[i]["message"];
      outcome.statuses.push_back(message.substr(message.find("status=") + 7));
    }
    return outcome;
  }

  // Nothing of the shell is held and no apartment is open, and none was left twice.
  void expect_everything_released(const std::string& row) {
    auto objects = os.shell_object_counts();
    EXPECT_EQ(objects.live_objects, 0u) << row;
    EXPECT_EQ(objects.live_names, 0u) << row;
    EXPECT_EQ(objects.unbalanced_releases, 0u) << row;
    auto com = os.com_counts();
    EXPECT_EQ(com.open_apartments, 0u) << row;
    EXPECT_EQ(com.unbalanced_uninitialize, 0u) << row;
  }
};

TEST_F(ComSelectionTest, TheSelectedItemsOfTheTargetsViewInTheShellsOrder) {
  std::vector<std::u16string> fifteen;
  Paths first_ten;
  for (int i = 1; i <= 15; ++i) {
    auto name = "C:\\f\\" + std::to_string(i) + ".txt";
    fifteen.push_back(std::u16string(name.begin(), name.end()));
    if (i <= 10) first_ten.push_back(name);
  }
  const std::u16string bad_name = u"C:\\bad\xD800name.txt";  // an unpaired surrogate
  struct Case {
    const char* name;
    std::u16string window_class;
    std::vector<ShellItem> selected;
    ShellSelection expected;
    std::string status;
  } cases[] = {
      {"three files", u"CabinetWClass", files({u"C:\\a.txt", u"C:\\b.txt", u"C:\\c.txt"}),
       ShellFiles{{"C:\\a.txt", "C:\\b.txt", "C:\\c.txt"}}, "shell_files"},
      {"unicode, spaces and UNC exactly", u"ExploreWClass",
       files(
           {u"C:\\Users\\Zoë\\naïve 文件 🎉.txt", u"C:\\My Files\\two  words .pdf", u"\\\\server\\share\\dir\\r.docx"}),
       ShellFiles{
           {"C:\\Users\\Zoë\\naïve 文件 🎉.txt", "C:\\My Files\\two  words .pdf", "\\\\server\\share\\dir\\r.docx"}},
       "shell_files"},
      {"the first ten of fifteen", u"CabinetWClass", files(fifteen), ShellFiles{first_ten}, "shell_files"},
      {"nothing selected", u"CabinetWClass", {}, ShellUnavailable{}, "empty"},
      {"a virtual item is skipped",
       u"CabinetWClass",
       {ShellItem::virtual_item(), ShellItem::file(u"C:\\x.txt")},
       ShellFiles{{"C:\\x.txt"}},
       "shell_files"},
      {"only virtual items", u"CabinetWClass", {ShellItem::virtual_item()}, ShellUnavailable{}, "empty"},
      {"a name with a lone surrogate is kept as the file has it (WTF-8), so that it still opens",
       u"CabinetWClass",
       {ShellItem::file(bad_name), ShellItem::file(u"C:\\ok.txt")},
       ShellFiles{{"C:\\bad\xED\xA0\x80name.txt", "C:\\ok.txt"}},
       "shell_files"},
      {"desktop icons (Progman)", u"Progman", files({u"C:\\Users\\u\\Desktop\\a.lnk"}),
       ShellFiles{{"C:\\Users\\u\\Desktop\\a.lnk"}}, "shell_files"},
  };
  for (const auto& c : cases) {
    explorer({{.selected = c.selected}}, c.window_class);
    auto outcome = read();
    EXPECT_EQ(outcome.selection, c.expected) << c.name;
    EXPECT_EQ(outcome.statuses, std::vector<std::string>{c.status}) << c.name;
    expect_everything_released(c.name);
  }
}

TEST_F(ComSelectionTest, TheDesktopIsReadAsProgmanOrWorkerW) {
  for (const char16_t* desktop_class : {u"Progman", u"WorkerW"}) {
    win32::sim::SimWin desktop_os;  // one desktop per machine
    win32::ScopedApi use_desktop_os(desktop_os);
    auto window =
        desktop_os
            .add_file_manager({.class_name = desktop_class, .views = {{.selected = files({u"C:\\Desktop\\a.lnk"})}}})
            ->window();
    desktop_os.set_foreground(window);
    EXPECT_EQ(capture::read_shell_selection(false), ShellSelection(ShellFiles{{"C:\\Desktop\\a.lnk"}}));
    wait_worker_gone();
    EXPECT_EQ(desktop_os.shell_object_counts().live_objects, 0u);
  }
}

TEST_F(ComSelectionTest, TheRecordTimesTheCallAndIsAlwaysOk) {
  explorer({{.selected = files({u"C:\\a.txt"})}});
  auto before = shell_records().size();
  ASSERT_EQ(read().selection, ShellSelection(ShellFiles{{"C:\\a.txt"}}));
  auto records = shell_records();
  ASSERT_EQ(records.size(), before + 1);
  const auto& record = records.back();
  EXPECT_EQ(record["message"], "shell selection took=0ms status=shell_files");
  EXPECT_EQ(record["level"], "debug");
  EXPECT_EQ(record["category"], "platform_call");
  EXPECT_EQ(record["module"], "selection");
  EXPECT_EQ(record["fields"], (nlohmann::json{{"durationMs", 0}, {"name", "shell_selected_files"}, {"status", "ok"}}));
}

TEST_F(ComSelectionTest, TabsAndPanesOfTheTargetTheFocusThenTheOneVisibleView) {
  // Another Explorer window's views never count.
  explorer({{.selected = files({u"C:\\elsewhere.txt"})}});
  struct Case {
    const char* name;
    std::vector<ShellViewSpec> views;
    std::optional<std::size_t> focus_in;  // the view whose item list holds the focus
    bool no_focus;                        // the thread has no focus at all
    ShellSelection expected;
    std::string status;
  } cases[] = {
      {"focus in the second of two tabs",
       {{.selected = files({u"C:\\tab1.txt"})}, {.selected = files({u"C:\\tab2.txt"})}},
       1,
       false,
       ShellFiles{{"C:\\tab2.txt"}},
       "shell_files"},
      {"focus in a hidden pane still chooses it",
       {{.selected = files({u"C:\\left.txt"})}, {.selected = files({u"C:\\right.txt"}), .visible = false}},
       1,
       false,
       ShellFiles{{"C:\\right.txt"}},
       "shell_files"},
      {"no focus, one visible of two",
       {{.selected = files({u"C:\\hidden.txt"}), .visible = false}, {.selected = files({u"C:\\shown.txt"})}},
       std::nullopt,
       true,
       ShellFiles{{"C:\\shown.txt"}},
       "shell_files"},
      {"no focus, two visible",
       {{.selected = files({u"C:\\1.txt"})}, {.selected = files({u"C:\\2.txt"})}},
       std::nullopt,
       true,
       ShellUnavailable{},
       "ambiguous_view"},
      {"focus on the frame, two visible",
       {{.selected = files({u"C:\\1.txt"})}, {.selected = files({u"C:\\2.txt"})}},
       std::nullopt,
       false,
       ShellUnavailable{},
       "ambiguous_view"},
      {"no focus, none visible",
       {{.selected = files({u"C:\\1.txt"}), .visible = false}},
       std::nullopt,
       true,
       ShellUnavailable{},
       "ambiguous_view"},
  };
  for (const auto& c : cases) {
    auto target = explorer(c.views);
    auto views = os.shell_views_of(target);
    if (c.no_focus) os.set_thread_focus(target, 0, 0);
    if (c.focus_in) os.set_thread_focus(target, views[*c.focus_in].list, 0);
    auto outcome = read();
    EXPECT_EQ(outcome.selection, c.expected) << c.name;
    EXPECT_EQ(outcome.statuses, std::vector<std::string>{c.status}) << c.name;
    expect_everything_released(c.name);
  }
}

TEST_F(ComSelectionTest, OtherWindowsAreNotApplicableWithoutRecordOrWorker) {
  explorer({{.selected = files({u"C:\\a.txt"})}});  // not in front below
  struct Case {
    const char* name;
    std::optional<std::u16string> window_class;
  } cases[] = {
      {"browser", u"Chrome_WidgetWin_1"},
      {"editor", u"Notepad"},
      {"class names compare exactly", u"cabinetwclass"},
      {"no foreground and nothing remembered", std::nullopt},
  };
  for (const auto& c : cases) {
    os.set_foreground(c.window_class ? os.add_window({.process_id = 4242, .class_name = *c.window_class}) : 0);
    auto outcome = read();
    EXPECT_EQ(outcome.selection, ShellSelection(ShellNotApplicable{})) << c.name;
    EXPECT_TRUE(outcome.statuses.empty()) << c.name;
  }
  EXPECT_EQ(os.com_counts().initialize_calls, 0u);
}

TEST_F(ComSelectionTest, EachFailingStepEndsAsItsStatusAndReleasesEverything) {
  struct Case {
    const char* name;
    Op op;
    std::u16string target;  // the interface asked for
    bool desktop;
    unsigned times;  // the calls that fail: every one, or only the first
    ShellSelection expected;
    std::string status;
  } cases[] = {
      {"apartment", Op::CoInitializeEx, u"", false, win32::sim::until_cleared, ShellUnavailable{}, "com_failed"},
      {"ShellWindows", Op::CoCreateInstance_ShellWindows, u"", false, win32::sim::until_cleared, ShellUnavailable{},
       "com_failed"},
      {"count", Op::IShellWindows_get_Count, u"", false, win32::sim::until_cleared, ShellUnavailable{}, "com_failed"},
      {"desktop window", Op::IShellWindows_FindWindowSW, u"", true, win32::sim::until_cleared, ShellUnavailable{},
       "com_failed"},
      {"desktop browser", Op::IServiceProvider_QueryService_TopLevelBrowser, u"IShellBrowser", true,
       win32::sim::until_cleared, ShellUnavailable{}, "com_failed"},
      {"desktop view", Op::IShellBrowser_QueryActiveShellView, u"", true, win32::sim::until_cleared, ShellUnavailable{},
       "com_failed"},
      {"folder view", Op::IUnknown_QueryInterface, u"IFolderView", false, win32::sim::until_cleared, ShellUnavailable{},
       "com_failed"},
      {"selection", Op::IFolderView_Items, u"", false, win32::sim::until_cleared, ShellUnavailable{}, "com_failed"},
      {"selection count", Op::IShellItemArray_GetCount, u"", false, win32::sim::until_cleared, ShellUnavailable{},
       "com_failed"},
      // A view that cannot be read is no candidate: none is left to choose.
      {"entry", Op::IShellWindows_Item, u"", false, win32::sim::until_cleared, ShellUnavailable{}, "ambiguous_view"},
      {"service provider", Op::IUnknown_QueryInterface, u"IServiceProvider", false, win32::sim::until_cleared,
       ShellUnavailable{}, "ambiguous_view"},
      {"active view", Op::IShellBrowser_QueryActiveShellView, u"", false, win32::sim::until_cleared, ShellUnavailable{},
       "ambiguous_view"},
      {"view window", Op::IShellView_GetWindow, u"", false, win32::sim::until_cleared, ShellUnavailable{},
       "ambiguous_view"},
      // A failing item is skipped.
      {"first item", Op::IShellItemArray_GetItemAt, u"", false, 1, ShellFiles{{"C:\\b.txt"}}, "shell_files"},
      {"first name", Op::IShellItem_GetDisplayName, u"", false, 1, ShellFiles{{"C:\\b.txt"}}, "shell_files"},
  };
  for (const auto& c : cases) {
    explorer({{.selected = files({u"C:\\a.txt", u"C:\\b.txt"})}}, c.desktop ? u"Progman" : u"CabinetWClass");
    os.faults().fail(c.op, {.times = c.times, .code = win32::kE_FAIL, .target = c.target});
    auto outcome = read();
    EXPECT_EQ(outcome.selection, c.expected) << c.name;
    EXPECT_EQ(outcome.statuses, std::vector<std::string>{c.status}) << c.name;
    expect_everything_released(c.name);
    os.faults().clear(c.op);
  }
}

TEST_F(ComSelectionTest, AnApartmentAlreadyEnteredIsLeftOnlyWhenItsModeMatched) {
  explorer({{.selected = files({u"C:\\a.txt"})}});
  struct Case {
    win32::HRESULT answer;
    unsigned uninitialize_calls;
  } cases[] = {{win32::kS_FALSE, 1}, {win32::kRPC_E_CHANGED_MODE, 0}};
  for (const auto& c : cases) {
    auto before = os.com_counts().uninitialize_calls;
    os.answer_next_co_initialize(c.answer);
    EXPECT_EQ(read().selection, ShellSelection(ShellFiles{{"C:\\a.txt"}})) << c.answer;
    EXPECT_EQ(os.com_counts().uninitialize_calls - before, c.uninitialize_calls) << c.answer;
    expect_everything_released(std::to_string(c.answer));
  }
}

TEST_F(ComSelectionTest, ASlowWorkerTimesOutThenKeepsOthersBusyUntilItEnds) {
  explorer({{.selected = files({u"C:\\a.txt"})}});
  os.faults().delay(Op::IShellWindows_get_Count, {.duration = 1s});
  auto before = shell_records().size();
  auto first = std::async(std::launch::async, [] { return capture::read_shell_selection(false); });
  clock.wait_for_waiters(2);  // the caller's 150 ms and the worker's slow step
  clock.advance(149ms);
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  clock.advance(1ms);
  EXPECT_EQ(first.get(), ShellSelection(ShellUnavailable{}));
  EXPECT_TRUE(capture::shell_selection_in_flight());

  // Answered at once while the worker runs: no wait, no second worker.
  EXPECT_EQ(capture::read_shell_selection(false), ShellSelection(ShellUnavailable{}));
  EXPECT_EQ(os.com_counts().initialize_calls, 1u);

  clock.advance(850ms);  // the worker's step ends; its late reply is dropped
  wait_worker_gone();
  expect_everything_released("after the slow worker");
  EXPECT_EQ(read().selection, ShellSelection(ShellFiles{{"C:\\a.txt"}}));

  auto records = shell_records();
  ASSERT_EQ(records.size(), before + 3);
  EXPECT_EQ(records[before]["message"], "shell selection took=150ms status=timeout");
  EXPECT_EQ(records[before + 1]["message"], "shell selection took=0ms status=busy");
  EXPECT_EQ(records[before + 2]["message"], "shell selection took=0ms status=shell_files");
}

TEST_F(ComSelectionTest, AWorkerThatCannotStartClearsTheFlag) {
  explorer({{.selected = files({u"C:\\a.txt"})}});
  util::fail_next_thread_start();
  auto outcome = read();
  EXPECT_EQ(outcome.selection, ShellSelection(ShellUnavailable{}));
  EXPECT_EQ(outcome.statuses, std::vector<std::string>{"worker_failed"});
  EXPECT_FALSE(capture::shell_selection_in_flight());
  EXPECT_EQ(read().selection, ShellSelection(ShellFiles{{"C:\\a.txt"}}));
}

TEST_F(ComSelectionTest, TheRememberedExplorerIsReadWhileTheProgramIsInFront) {
  auto target = explorer({{.selected = files({u"C:\\a.txt"})}});
  fresh_foreground.pretend_tracking();
  input::remember_external_foreground(target);
  os.set_foreground(os.add_window({.class_name = u"RuvaChat"}));  // our own window
  EXPECT_EQ(read().selection, ShellSelection(ShellFiles{{"C:\\a.txt"}}));
}

// What Ctrl+C copies in the simulated Explorer follows its shell views.
TEST(SimulatedExplorer, CopiesTheSelectionOfTheViewWithTheFocus) {
  util::VirtualClock clock;
  util::ScopedClock use_clock(clock);
  win32::sim::SimWin os;
  win32::ScopedApi installed(os);
  auto window =
      os.add_file_manager({.views = {{.selected = files({u"C:\\one.txt"})},
                                     {.selected = {ShellItem::file(u"C:\\two.txt"), ShellItem::virtual_item()}}}})
          ->window();
  auto views = os.shell_views_of(window);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(os.GetAncestor(views[1].list, win32::kGA_ROOT), window);
  EXPECT_TRUE(os.IsChild(views[1].view, views[1].list));
  EXPECT_FALSE(os.IsChild(views[0].view, views[1].list));

  os.set_foreground(window);
  os.set_thread_focus(window, views[1].list, 0);
  auto user_copies = [&] {
    for (bool up : {false, true}) {
      if (up) {
        os.user_key_up('C');
        os.user_key_up(win32::kVK_CONTROL);
      } else {
        os.user_key_down(win32::kVK_CONTROL);
        os.user_key_down('C');
      }
    }
    os.wait_input_idle();
    auto content = os.clipboard_content();
    return content.empty() ? std::vector<std::uint8_t>{} : content[0].bytes;
  };
  // The virtual item has no path to copy.
  EXPECT_EQ(user_copies(), win32::sim::apps::hdrop_bytes({u"C:\\two.txt"}));
  os.select_in_view(views[1].view, files({u"C:\\three.txt"}));
  EXPECT_EQ(user_copies(), win32::sim::apps::hdrop_bytes({u"C:\\three.txt"}));
}

}  // namespace
