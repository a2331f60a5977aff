// The program as the user starts it. A later start hands its arguments to the running instance
// and ends before anything else is loaded: the windowing toolkit's and the web engine's libraries
// alone take about a third of a second to load. Otherwise it becomes the program itself, the
// executable beside it, in the same process.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "fw/instance/instance_client.hpp"

namespace {
// With RUVA_FORWARD_ONLY set (scripts/start.sh without a display), a start that finds no running
// instance ends with this code instead of becoming the program: the script then gives it a
// display of its own, which a start that only hands over does not need.
constexpr int kNoRunningInstance = 3;
}  // namespace

int main(int argc, char** argv) {
  using namespace ruva;
  const char* only = std::getenv("RUVA_FORWARD_ONLY");
  const bool forward_only = only && *only;
  // A start that may only hand over waits out an instance still starting up; any other start
  // claims in the program when this first try fails, and that claim tries again itself.
  if (auto path = fw::instance_socket_path(RUVA_IDENTIFIER);
      path && fw::forward_to_running_instance(*path, fw::this_start_message(fw::launch_arguments(argc, argv)),
                                              forward_only ? fw::kHandOverAttempts : 1))
    return 0;
  if (forward_only) return kNoRunningInstance;

  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "error: the program's own file is unknown: %s\n", ec.message().c_str());
    return 1;
  }
  auto program = self.parent_path() / RUVA_PROGRAM_FILE;
  // The program answers for the file the user started (start with the system, the install folder).
  setenv("RUVA_LAUNCHER", self.c_str(), 1);
  execv(program.c_str(), argv);
  std::fprintf(stderr, "error: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  return 1;
}
