#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "util/utf.hpp"
#include "win32/sim/host_process.hpp"

namespace ruva::win32::sim::host {

namespace {

// A write to a pipe whose reader is gone must fail with an error, not end the process.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::expected<StartedChild, StartFailure> start_child(const ChildStart& start) {
  ignore_sigpipe();
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  if ((start.input_pipe && ::pipe2(input, O_CLOEXEC) != 0) || (start.output_pipe && ::pipe2(output, O_CLOEXEC) != 0)) {
    close_fd(input[0]), close_fd(input[1]), close_fd(output[0]), close_fd(output[1]);
    return std::unexpected(StartFailure::NoPipe);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A stream without its pipe reads and writes nothing, as a child given no handle does.
  if (start.input_pipe)
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (start.output_pipe)
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Only the three streams reach the child, as a handle list limits inheritance on Windows: a
  // descriptor the test process left inheritable must not keep a pipe of its own open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::string program = start.program.string();
  std::vector<std::string> args = start.args;
  std::vector<char*> argv{program.data()};
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string variable = start.variable_name + "=" + start.variable_value;
  char* envp[] = {variable.data(), nullptr};

  pid_t pid = 0;
  int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  close_fd(input[0]);
  close_fd(output[1]);
  if (error != 0) {
    close_fd(input[1]);
    close_fd(output[0]);
    return std::unexpected(StartFailure::NotStarted);
  }
  StartedChild started{{pid, static_cast<DWORD>(pid)}};
  if (start.input_pipe) started.input = input[1];
  if (start.output_pipe) started.output = output[0];
  return started;
}

void kill_child(const Child& child) {
  ::kill(static_cast<pid_t>(child.handle), SIGKILL);
  wait_child(child);
}

void wait_child(const Child& child) { ::waitpid(static_cast<pid_t>(child.handle), nullptr, 0); }

PipeEnd duplicate(PipeEnd end) {
  int fd = ::fcntl(static_cast<int>(end), F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? kNoPipe : fd;
}

void close(PipeEnd end) { ::close(static_cast<int>(end)); }

Transfer read(PipeEnd end, void* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(static_cast<int>(end), buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return {0, PipeStatus::Failed};
  if (n == 0) return {0, PipeStatus::OtherEndGone};
  return {static_cast<std::size_t>(n), PipeStatus::Ok};
}

Transfer write(PipeEnd end, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(static_cast<int>(end), bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {done, errno == EPIPE ? PipeStatus::OtherEndGone : PipeStatus::Failed};
    done += static_cast<std::size_t>(n);
  }
  return {done, PipeStatus::Ok};
}

std::filesystem::path make_temp_folder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

std::u16string own_executable() {
  std::error_code ec;
  auto own = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return u"";
  return util::utf8_to_utf16(own.string()).value_or(u"");
}

DWORD own_process_id() { return static_cast<DWORD>(::getpid()); }

}  // namespace ruva::win32::sim::host
