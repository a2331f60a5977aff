#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/powershell_worker.hpp"
#include "capture/shell_selection.hpp"
#include "util/clock.hpp"
#include "util/thread.hpp"
#include "util/utf.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
using capture::ShellFiles;
using capture::ShellNotApplicable;
using capture::ShellSelection;
using win32::sim::PowerShellMode;
using Paths = std::vector<std::string>;

namespace {

// The PowerShell method runs on the process-wide worker; each test leaves it empty and idle.
class PowerShellSelectionTest : public ::testing::Test {
 protected:
  win32::sim::SimWin os;
  win32::ScopedApi installed{os};
  util::VirtualClock clock;
  util::ScopedClock clock_installed{clock};

  ~PowerShellSelectionTest() override {
    os.kill_children();
    while (capture::powershell_query_in_flight()) std::this_thread::yield();
    (*capture::powershell_worker_slot().lock())->reset();
  }

  // A window of that class in front; Explorer's selection is what PowerShell finds there.
  win32::HWND foreground(const std::u16string& class_name, const Paths& selected = {}) {
    std::vector<std::u16string> paths;
    for (const auto& path : selected) paths.push_back(util::utf8_to_utf16(path).value());
    win32::HWND window = os.add_file_manager({.selected = paths, .process_id = 4242, .class_name = class_name})->window();
    os.set_foreground(window);
    return window;
  }
};

TEST_F(PowerShellSelectionTest, ExplorerInTheForegroundIsAskedOtherWindowsAreNot) {
  const Paths three{"C:\\Users\\Zoë\\Désktop\\naïve 文件.txt", "C:\\My Files\\two words.pdf",
                    "\\\\server\\share\\dir\\report.docx"};
  Paths fifteen;
  for (int i = 1; i <= 15; ++i) fifteen.push_back("C:\\f\\" + std::to_string(i) + ".txt");
  struct Case {
    std::optional<std::u16string> window_class;  // nothing: no foreground window
    Paths selected;
    ShellSelection expected;
    bool asks_powershell;
  } cases[] = {
      {u"CabinetWClass", three, ShellFiles{three}, true},
      {u"ExploreWClass", {"C:\\a.txt"}, ShellFiles{{"C:\\a.txt"}}, true},
      {u"CabinetWClass", fifteen, ShellFiles{Paths(fifteen.begin(), fifteen.begin() + 10)}, true},
      {u"CabinetWClass", {"  C:\\padded.txt\t", "", "   "}, ShellFiles{{"C:\\padded.txt"}}, true},
      {u"CabinetWClass", {}, ShellNotApplicable{}, true},  // nothing selected
      {u"Progman", three, ShellNotApplicable{}, false},    // the desktop is read by the COM method only
      {u"WorkerW", three, ShellNotApplicable{}, false},
      {u"cabinetwclass", three, ShellNotApplicable{}, false},  // class names compare exactly
      {u"Chrome_WidgetWin_1", three, ShellNotApplicable{}, false},
      {std::nullopt, three, ShellNotApplicable{}, false},
  };
  std::size_t asked = 0;
  for (const auto& c : cases) {
    std::string name = c.window_class ? util::utf16_to_utf8_lossy(*c.window_class) : "none";
    os.set_foreground(c.window_class ? foreground(*c.window_class, c.selected) : 0);
    EXPECT_EQ(capture::read_shell_selection_powershell(), c.expected) << name;
    if (c.asks_powershell) ++asked;
    EXPECT_EQ(os.powershell_requests().size(), asked) << name;
  }
  EXPECT_EQ(os.powershell_requests().back(), capture::explorer_selection_script);
}

TEST_F(PowerShellSelectionTest, AFailingPowerShellGivesNoPaths) {
  foreground(u"CabinetWClass", {"C:\\a.txt"});
  os.faults().fail(win32::sim::Op::CreateProcessW, {.code = 2});
  EXPECT_EQ(capture::explorer_selection_via_powershell(), Paths{});
  EXPECT_EQ(capture::read_shell_selection_powershell(), ShellSelection(ShellFiles{{"C:\\a.txt"}}));
}

TEST_F(PowerShellSelectionTest, AHangingPowerShellGivesNoPathsAfterOnePointTwoSecondsAndHoldsOneThreadOnly) {
  foreground(u"CabinetWClass", {"C:\\a.txt"});
  os.set_powershell({.mode = PowerShellMode::Hang});
  auto first = std::async(std::launch::async, [] { return capture::explorer_selection_via_powershell(); });
  clock.wait_for_waiters(1);
  os.wait_for_spawns(1);  // the query thread holds the worker
  clock.advance(std::chrono::milliseconds(1199));
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(first.get(), Paths{});

  // The first query still waits for PowerShell: another call answers at once, starting nothing.
  EXPECT_TRUE(capture::powershell_query_in_flight());
  util::fail_next_thread_start("no thread");
  EXPECT_EQ(capture::explorer_selection_via_powershell(), Paths{});
  auto probe = util::try_spawn_thread("probe", [] {});
  EXPECT_FALSE(probe);  // the planted start failure was not used by the call
  if (probe) probe->join();

  // Once PowerShell goes away, the query thread ends and queries work again.
  os.kill_children();
  while (capture::powershell_query_in_flight()) std::this_thread::yield();
  os.set_powershell({});
  EXPECT_EQ(capture::explorer_selection_via_powershell(), Paths{"C:\\a.txt"});
  EXPECT_EQ(os.spawn_log().size(), 2u);
}

TEST_F(PowerShellSelectionTest, AQueryThreadThatCannotStartGivesNoPathsAndBlocksNothing) {
  foreground(u"CabinetWClass", {"C:\\a.txt"});
  util::fail_next_thread_start();
  EXPECT_EQ(capture::explorer_selection_via_powershell(), Paths{});
  EXPECT_FALSE(capture::powershell_query_in_flight());
  EXPECT_EQ(capture::explorer_selection_via_powershell(), Paths{"C:\\a.txt"});
}

TEST(ExplorerSelectionLines, SplitTrimAndKeepTheFirstTen) {
  struct Case {
    std::string answer;
    Paths expected;
  } cases[] = {
      {"", {}},
      {"C:\\a\r\nC:\\b\n", {"C:\\a", "C:\\b"}},
      {"\r\n \tC:\\a b \r\n\r\n\n", {"C:\\a b"}},
      {"C:\\last", {"C:\\last"}},         // no line end after the last line
      {"C:\\a\rb\r\n", {"C:\\a\rb"}},     // a CR inside a line stays
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
  };
  for (const auto& c : cases) EXPECT_EQ(capture::explorer_selection_lines(c.answer), c.expected) << c.answer;
}

}  // namespace
