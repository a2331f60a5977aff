#include "capture/powershell_worker.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/poison.hpp"
#include "util/clock.hpp"
#include "util/thread.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
using capture::run_powershell_script;
using win32::sim::Op;
using win32::sim::PowerShellFixture;
using win32::sim::PowerShellMode;

namespace {

class PowerShellWorkerTest : public ::testing::Test {
 protected:
  // Declared in this order so that the slot's worker closes its handles while SimWin still runs.
  win32::sim::SimWin os;
  win32::ScopedApi installed{os};
  capture::PowerShellWorkerSlot slot;

  util::Result<std::string> run(std::string_view script) { return run_powershell_script(slot, script); }
  bool slot_holds_worker() { return (*slot.lock())->has_value(); }
  void set_mode(PowerShellMode mode, std::size_t lines = 0) { os.set_powershell({.mode = mode, .lines = lines}); }
};

TEST_F(PowerShellWorkerTest, StartsTheSystemPowerShellByFullPathOnceAndKeepsIt) {
  // Copies planted where a bare program name is searched first never run.
  os.set_executable_path(u"C:\\Program Files\\Ruva DI\\ruva-di.exe");
  os.plant_file(u"C:\\Program Files\\Ruva DI\\powershell.exe");
  os.set_current_directory(u"C:\\Users\\user\\Downloads");
  os.plant_file(u"C:\\Users\\user\\Downloads\\powershell.exe");

  EXPECT_EQ(run("$null = 1"), "");
  EXPECT_EQ(run("Write-Output 'a'\nWrite-Output 'b'"), "a\r\nb\r\n");

  auto spawns = os.spawn_log();
  ASSERT_EQ(spawns.size(), 1u);
  EXPECT_EQ(spawns[0].application_name, win32::sim::kSystemPowerShell);
  EXPECT_EQ(spawns[0].resolved, win32::sim::kSystemPowerShell);
  EXPECT_EQ(spawns[0].command_line,
            u"\"C:\\Windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe\" -NoLogo -NoProfile -NonInteractive "
            u"-Command -");
  EXPECT_EQ(spawns[0].creation_flags, win32::kCREATE_NO_WINDOW);
  EXPECT_EQ(spawns[0].stdio.input, win32::ChildStream::Pipe);
  EXPECT_EQ(spawns[0].stdio.output, win32::ChildStream::Pipe);
  EXPECT_EQ(spawns[0].stdio.error, win32::ChildStream::Null);
  EXPECT_EQ(os.powershell_requests(), (std::vector<std::string>{"$null = 1", "Write-Output 'a'\nWrite-Output 'b'"}));
}

TEST_F(PowerShellWorkerTest, AnswerIsEveryLineBeforeTheMarkerWithItsLineEnd) {
  std::string many;
  for (int i = 1; i <= 100'000; ++i) many += "line " + std::to_string(i) + "\r\n";
  struct Case {
    PowerShellMode mode;
    std::size_t lines;
    std::string expected;
  } cases[] = {
      {PowerShellMode::Answer, 0, "x\r\n"},
      // Lines holding the marker with leading space or further text are answer lines; the
      // marker with trailing spaces ends the answer.
      {PowerShellMode::MarkerVariants, 0, "  <<<PM_END>>>\r\n<<<PM_END>>> and more\r\nx<<<PM_END>>>\r\nx\r\n"},
      {PowerShellMode::StderrChatter, 0, "x\r\n"},  // standard error goes to the null device
      {PowerShellMode::ManyLines, 100'000, many + "x\r\n"},
  };
  for (const auto& c : cases) {
    set_mode(c.mode, c.lines);
    EXPECT_EQ(run("Write-Output 'x'"), c.expected) << static_cast<int>(c.mode);
    // The next request reads its own answer: the worker stayed in step.
    set_mode(PowerShellMode::Answer);
    EXPECT_EQ(run("Write-Output 'next'"), "next\r\n") << static_cast<int>(c.mode);
  }
  EXPECT_EQ(os.spawn_log().size(), 1u);
}

// Windows PowerShell writes redirected output in the console's code page (OEM) until a script
// sets [Console]::OutputEncoding, for the rest of its session: a non-ASCII line fails its
// request as not UTF-8, or arrives as '?' where the OEM page lacks the character.
TEST_F(PowerShellWorkerTest, OutputIsInTheOemCodePageUntilAScriptSetsUtf8) {
  EXPECT_EQ(run("Write-Output 'Zoë'"), util::Result<std::string>(util::fail(capture::kPowerShellInvalidUtf8)));
  EXPECT_EQ(run("Write-Output '文件'"), "??\r\n");
  EXPECT_EQ(run("[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false"), "");
  EXPECT_EQ(run("Write-Output 'Zoë 文件'"), "Zoë 文件\r\n");
  EXPECT_EQ(run("Write-Output 'naïve'"), "naïve\r\n");
}

TEST_F(PowerShellWorkerTest, ConcurrentRequestsEachGetTheirOwnAnswer) {
  std::vector<std::thread> threads;
  std::vector<std::vector<util::Result<std::string>>> answers(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) answers[t].push_back(run("Write-Output 't" + std::to_string(t) + "'"));
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t)
    for (const auto& answer : answers[t]) EXPECT_EQ(answer, "t" + std::to_string(t) + "\r\n");
  EXPECT_EQ(os.spawn_log().size(), 1u);
}

TEST_F(PowerShellWorkerTest, AProcessThatEndedIsDiscardedAndTheNextRequestStartsANewOne) {
  struct Case {
    const char* name;
    std::function<void()> end;
    std::string error;
  } cases[] = {
      // Ended between requests: the next write finds no reader.
      {"killed", [&] { os.kill_children(); }, "The pipe is being closed. (os error 232)"},
      {"exited after its answer",
       [&] {
         set_mode(PowerShellMode::ExitAfterAnswer);
         EXPECT_EQ(run("Write-Output 'last'"), "last\r\n");
         os.wait_children_exited();
         set_mode(PowerShellMode::Answer);
       },
       "The pipe is being closed. (os error 232)"},
      // Ended while the request waits for its answer.
      {"exited before the marker", [&] { set_mode(PowerShellMode::ExitBeforeMarker); }, capture::kPowerShellEnded},
  };
  std::size_t spawns = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(run("Write-Output 'a'"), "a\r\n") << c.name;
    EXPECT_EQ(os.spawn_log().size(), ++spawns) << c.name;
    c.end();
    EXPECT_EQ(run("Write-Output 'b'"), util::Result<std::string>(util::fail(c.error))) << c.name;
    EXPECT_FALSE(slot_holds_worker()) << c.name;
    EXPECT_EQ(os.open_child_handles(), 0u) << c.name;
    set_mode(PowerShellMode::Answer);
  }
  EXPECT_EQ(run("Write-Output 'c'"), "c\r\n");
  EXPECT_EQ(os.spawn_log().size(), spawns + 1);
}

TEST_F(PowerShellWorkerTest, AnInvalidUtf8LineFailsThatRequestOnlyAndKeepsTheWorkerInStep) {
  set_mode(PowerShellMode::InvalidUtf8);
  EXPECT_EQ(run("Write-Output 'first'").error(), capture::kPowerShellInvalidUtf8);
  EXPECT_TRUE(slot_holds_worker());
  set_mode(PowerShellMode::Answer);
  EXPECT_EQ(run("Write-Output 'second'"), "second\r\n");
  EXPECT_EQ(os.spawn_log().size(), 1u);
}

TEST_F(PowerShellWorkerTest, AReadErrorDiscardsTheWorker) {
  ASSERT_EQ(run("$null = 1"), "");
  os.faults().fail(Op::ReadFile, {.code = win32::kERROR_INVALID_HANDLE});
  EXPECT_EQ(run("Write-Output 'lost'").error(), "The handle is invalid. (os error 6)");
  EXPECT_FALSE(slot_holds_worker());
  // The unread rest of that answer went with the old process.
  EXPECT_EQ(run("Write-Output 'fresh'"), "fresh\r\n");
  EXPECT_EQ(os.spawn_log().size(), 2u);
}

TEST_F(PowerShellWorkerTest, StartFailuresLeaveTheSlotEmptyAndNothingOpen) {
  struct Case {
    Op op;
    win32::sim::Failure failure;
    std::string error;
  } cases[] = {
      {Op::GetSystemDirectoryW, {.code = 5}, "PowerShell could not be started: Access is denied. (os error 5)"},
      {Op::CreateProcessW,
       {.code = 2},
       "PowerShell could not be started: The system cannot find the file specified. (os error 2)"},
      {Op::CreatePipe, {.code = 8, .target = u"stdin"}, capture::kPowerShellNoStdin},
      {Op::CreatePipe, {.code = 8, .target = u"stdout"}, capture::kPowerShellNoStdout},
  };
  for (const auto& c : cases) {
    os.faults().fail(c.op, c.failure);
    EXPECT_EQ(run("$null = 1").error(), c.error);
    EXPECT_FALSE(slot_holds_worker()) << c.error;
    EXPECT_EQ(os.open_child_handles(), 0u) << c.error;
  }
  EXPECT_EQ(run("Write-Output 'up'"), "up\r\n");
}

TEST_F(PowerShellWorkerTest, APoisonedSlotRefusesEveryRequest) {
  testing_support::poison(slot);
  EXPECT_EQ(run("$null = 1").error(), capture::kShellLockPoisoned);
  EXPECT_EQ(run("$null = 1").error(), capture::kShellLockPoisoned);
  EXPECT_TRUE(os.spawn_log().empty());
}

TEST(PowerShellScripts, ExplorerSelectionScriptIsTheFixedText) {
  EXPECT_EQ(capture::explorer_selection_script.size(), 531u);
  EXPECT_TRUE(capture::explorer_selection_script.starts_with("\n$ErrorActionPreference = 'SilentlyContinue'\n"));
  EXPECT_TRUE(capture::explorer_selection_script.ends_with(
      "    foreach ($item in $w.Document.SelectedItems()) { Write-Output $item.Path }\n  }\n}\n"));
}

// The process-wide slot and the once-per-process warm-up. Once per process means once per test
// binary, so the test runs in a child of its own: a repeated run would find it already started.
TEST(PowerShellWarmUp, RunsOnceSevenHundredFiftyMillisecondsAfterItsStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      ([] {
        int failed = 0;
        auto check = [&](bool ok, const char* what) {
          if (!ok) std::fprintf(stderr, "failed: %s\n", what), ++failed;
        };
        win32::sim::SimWin os;
        win32::ScopedApi installed(os);
        util::VirtualClock clock;
        util::ScopedClock clock_installed(clock);

        capture::start_powershell_warm_up();
        clock.wait_for_waiters(1);
        clock.advance(std::chrono::milliseconds(749));
        check(os.spawn_log().empty(), "nothing is started before 750 ms");
        clock.advance(std::chrono::milliseconds(1));
        os.wait_for_spawns(1);
        {
          auto slot = capture::powershell_worker_slot().lock();  // waits for the warm-up's request
          check(slot && (*slot)->has_value(), "the warm-up leaves a worker in the slot");
        }
        check(os.powershell_requests() == std::vector<std::string>{"$null = 1"}, "the warm-up runs one request");

        // A second start starts no thread: the thread start failure planted here is still pending.
        util::fail_next_thread_start("no thread");
        capture::start_powershell_warm_up();
        auto probe = util::try_spawn_thread("probe", [] {});
        check(!probe, "a second start starts no thread");
        if (probe) probe->join();

        (*capture::powershell_worker_slot().lock())->reset();
        std::fflush(nullptr);
        std::_Exit(failed ? 1 : 0);
      }()),
      testing::ExitedWithCode(0), "");
}

}  // namespace
