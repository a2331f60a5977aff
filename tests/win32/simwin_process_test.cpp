#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "win32/sim/simwin.hpp"

using namespace ruva;
using namespace ruva::win32;

namespace {

// Only the system's PowerShell starts; a program name is searched for as Windows searches, so
// the planted copies the worker must avoid are really found by a bare name.
TEST(SimWinProcesses, OnlyTheSystemPowerShellStartsAndBareNamesAreSearched) {
  struct Case {
    std::u16string application_name;
    std::u16string command_line;
    std::u16string planted;
    std::u16string resolved;
    bool started;
  } cases[] = {
      {sim::kSystemPowerShell, u"powershell -Command -", u"", sim::kSystemPowerShell, true},
      {u"", u"powershell.exe -Command -", u"", sim::kSystemPowerShell, true},
      {u"", u"powershell -Command -", u"C:\\Work\\powershell.exe", u"C:\\Work\\powershell.exe", false},
      {u"", u"powershell.exe -Command -", u"C:\\Apps\\powershell.exe", u"C:\\Apps\\powershell.exe", false},
      {u"C:\\Work\\powershell.exe", u"powershell -Command -", u"", u"", false},
      {u"C:\\Windows\\notepad.exe", u"notepad", u"C:\\Windows\\notepad.exe", u"C:\\Windows\\notepad.exe", false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(row++);
    sim::SimWin fresh;
    fresh.set_executable_path(u"C:\\Apps\\ruva-di.exe");
    fresh.set_current_directory(u"C:\\Work");
    if (!c.planted.empty()) fresh.plant_file(c.planted);
    ChildProcess child;
    BOOL started = fresh.CreateProcessW(c.application_name, c.command_line, kCREATE_NO_WINDOW, ChildStdio{}, &child);
    EXPECT_EQ(started != kFALSE, c.started);
    if (!started) {
      EXPECT_EQ(fresh.GetLastError(), kERROR_FILE_NOT_FOUND);
    }
    auto log = fresh.spawn_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].resolved, c.resolved);
    EXPECT_EQ(log[0].started, c.started);
    if (started) {
      EXPECT_NE(child.input, 0u);
      EXPECT_NE(child.output, 0u);
      for (HANDLE h : {child.input, child.output, child.process, child.thread}) EXPECT_TRUE(fresh.CloseHandle(h));
      EXPECT_EQ(fresh.open_child_handles(), 0u);
    }
  }
}

// A pipe end whose peer is gone answers as Windows does: 109 on reading, 232 on writing.
TEST(SimWinProcesses, PipesToAnEndedChildFailWithTheDeadPeerCodes) {
  sim::SimWin os;
  ChildProcess child;
  ASSERT_TRUE(os.CreateProcessW(sim::kSystemPowerShell, u"powershell -NoLogo -Command -", kCREATE_NO_WINDOW, ChildStdio{},
                                &child));
  os.kill_children();
  char buffer[16];
  DWORD count = 1;
  EXPECT_FALSE(os.ReadFile(child.output, buffer, sizeof buffer, &count));
  EXPECT_EQ(os.GetLastError(), kERROR_BROKEN_PIPE);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(os.WriteFile(child.input, "x\n", 2, &count));
  EXPECT_EQ(os.GetLastError(), kERROR_NO_DATA);
  for (HANDLE h : {child.input, child.output, child.process, child.thread}) EXPECT_TRUE(os.CloseHandle(h));
  EXPECT_FALSE(os.CloseHandle(child.input));
}

}  // namespace

namespace {

// Apartments are per thread: a second entry of the same kind is S_FALSE (and needs its exit),
// the other kind is RPC_E_CHANGED_MODE (and needs none); the counts show what was left open.
TEST(SimWinCom, ApartmentsArePerThreadAndCounted) {
  sim::SimWin os;
  EXPECT_EQ(os.CoInitializeEx(nullptr, kCOINIT_MULTITHREADED), kS_OK);
  EXPECT_EQ(os.CoInitializeEx(nullptr, kCOINIT_MULTITHREADED), kS_FALSE);
  EXPECT_EQ(os.CoInitializeEx(nullptr, kCOINIT_APARTMENTTHREADED), kRPC_E_CHANGED_MODE);
  std::thread([&] { EXPECT_EQ(os.CoInitializeEx(nullptr, kCOINIT_APARTMENTTHREADED), kS_OK); }).join();
  EXPECT_EQ(os.com_counts().open_apartments, 2u);

  os.CoUninitialize();
  os.CoUninitialize();
  os.CoUninitialize();  // one more than entered
  sim::ComCounts counts = os.com_counts();
  EXPECT_EQ(counts.open_apartments, 1u);  // the other thread never left
  EXPECT_EQ(counts.unbalanced_uninitialize, 1u);

  os.faults().fail(sim::Op::CoInitializeEx, {.code = kE_OUTOFMEMORY});
  EXPECT_EQ(os.CoInitializeEx(nullptr, kCOINIT_MULTITHREADED), kE_OUTOFMEMORY);
  os.faults().clear(sim::Op::CoInitializeEx);
  os.answer_next_co_initialize(kRPC_E_CHANGED_MODE);
  EXPECT_EQ(os.CoInitializeEx(nullptr, kCOINIT_MULTITHREADED), kRPC_E_CHANGED_MODE);
  EXPECT_EQ(os.com_counts().open_apartments, 1u);
}

}  // namespace
