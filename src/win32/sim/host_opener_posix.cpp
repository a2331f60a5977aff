#include "win32/sim/host_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "util/thread.hpp"
#include "win32/shell.hpp"

extern char** environ;

namespace ruva::win32::sim::host {

namespace {
struct OpenerExit {
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<int> status;
};

std::intptr_t shell_code(int status) {
  if (!WIFEXITED(status)) return kSE_ERR_NOASSOC;
  switch (WEXITSTATUS(status)) {
    case 0: return 42;  // any value above 32 is success
    case 2: return kSE_ERR_FNF;
    default: return kSE_ERR_NOASSOC;
  }
}
}  // namespace

std::intptr_t open_with_host_opener(const std::filesystem::path& opener, const std::string& target,
                                    std::chrono::milliseconds answer_within) {
  const std::string program = opener.string();
  const char* argv[] = {program.c_str(), target.c_str(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    return kSE_ERR_NOASSOC;
  // The waiter outlives this call when the opener keeps running, so the child is always reaped.
  auto exit = std::make_shared<OpenerExit>();
  auto wait_for_exit = [pid, exit] {
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid) status = 255 << 8;  // lost track of it: no program is known to have it
    std::lock_guard lock(exit->mutex);
    exit->status = status;
    exit->ended.notify_all();
  };
  if (!util::try_spawn_detached("host-open", wait_for_exit)) {
    wait_for_exit();
  }
  std::unique_lock lock(exit->mutex);
  if (!exit->ended.wait_for(lock, answer_within, [&] { return exit->status.has_value(); })) return 42;
  return shell_code(*exit->status);
}

}  // namespace ruva::win32::sim::host
