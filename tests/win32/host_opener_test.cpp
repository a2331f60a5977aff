#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "system/temp_folder.hpp"
#include "win32/shell.hpp"
#include "win32/sim/host_opener.hpp"

using namespace ruva;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

fs::path opener_script(const fs::path& folder, const std::string& name, const std::string& body) {
  auto path = folder / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0700);
  return path;
}

// The opener's answer is the shell's: what it says of the target decides the call.
TEST(HostOpener, TheOpenersExitStatusIsTheShellsAnswer) {
  testing_support::TempFolder folder;
  struct Case {
    const char* body;
    std::intptr_t answer;
  } cases[] = {
      // The target arrives as one argument, as typed.
      {R"([ "$#" = 1 ] && [ "$1" = "mailto:a b;c" ] || exit 4)", 42},
      {"exit 3", win32::kSE_ERR_NOASSOC},  // no method available for opening it
      {"exit 4", win32::kSE_ERR_NOASSOC},  // the action failed
      {"exit 1", win32::kSE_ERR_NOASSOC},
      {"exit 2", win32::kSE_ERR_FNF},
      {"kill -9 $$", win32::kSE_ERR_NOASSOC},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto opener = opener_script(folder.path(), "opener" + std::to_string(n++), c.body);
    EXPECT_EQ(win32::sim::host::open_with_host_opener(opener, "mailto:a b;c", 60s), c.answer) << c.body;
  }
  EXPECT_EQ(win32::sim::host::open_with_host_opener(folder / "no-opener", "https://example.org", 60s),
            win32::kSE_ERR_NOASSOC);
}

// An opener that stays with the program it started has handed the target on.
TEST(HostOpener, AnOpenerStillRunningAfterTheWaitHasTakenTheTarget) {
  testing_support::TempFolder folder;
  auto gate = folder / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  auto opener = opener_script(folder.path(), "opener", "read line < '" + gate.string() + "'");
  EXPECT_EQ(win32::sim::host::open_with_host_opener(opener, "https://example.org", 100ms), 42);
  std::ofstream(gate) << "go\n";  // lets it end, reaped by its waiter
}

}  // namespace
