#include "win32/sim/process_spawn_model.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "util/panic.hpp"
#include "util/utf.hpp"
#include "win32/sim/names.hpp"
#include "win32/sim/threads_model.hpp"

#ifndef RUVA_FAKE_POWERSHELL_PATH
#error "RUVA_FAKE_POWERSHELL_PATH names the stand-in program for PowerShell"
#endif

namespace ruva::win32::sim {

namespace {

// A write to a pipe whose reader is gone must fail with an error, not end the process.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::u16string folder_of(const std::u16string& path) {
  auto slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// The words of a command line as the child's C runtime splits them (quotes group, backslashes
// before a quote are not needed by the program's command lines and are kept as they are).
std::vector<std::string> split_command_line(const std::u16string& command_line) {
  std::vector<std::string> words;
  std::u16string word;
  bool quoted = false;
  bool in_word = false;
  for (char16_t c : command_line) {
    if (c == u'"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == u' ' || c == u'\t') && !quoted) {
      if (in_word) words.push_back(util::utf16_to_utf8_lossy(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(util::utf16_to_utf8_lossy(word));
  return words;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ProcessSpawnModel::~ProcessSpawnModel() {
  for (auto& [handle, fd] : pipes_) ::close(fd);
  for (pid_t pid : running_) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  if (fixture_folder_) {
    std::error_code ec;
    std::filesystem::remove_all(*fixture_folder_, ec);
  }
}

bool ProcessSpawnModel::exists(const std::u16string& path) const {
  auto folded = fold_case(path);
  return folded == fold_case(kSystemPowerShell) || planted_.contains(folded);
}

std::u16string ProcessSpawnModel::resolve(const DesktopLock&, const std::u16string& application_name,
                                          const std::u16string& command_line,
                                          const std::u16string& executable_path) const {
  if (!application_name.empty()) return exists(application_name) ? application_name : std::u16string();
  auto words = split_command_line(command_line);
  if (words.empty()) return {};
  std::u16string name = util::utf8_to_utf16(words.front()).value_or(u"");
  if (name.find(u'.') == std::u16string::npos) name += u".exe";
  if (name.find_first_of(u"\\/") != std::u16string::npos) return exists(name) ? name : std::u16string();
  // The folders Windows searches, PATH last (where PowerShell's own folder is).
  for (const std::u16string& folder : {folder_of(executable_path), current_directory_, std::u16string(kSystemDirectory),
                                       std::u16string(u"C:\\Windows"), folder_of(kSystemPowerShell)}) {
    std::u16string candidate = folder + u"\\" + name;
    if (exists(candidate)) return candidate;
  }
  return {};
}

const std::filesystem::path& ProcessSpawnModel::fixture_folder(const DesktopLock&) {
  if (!fixture_folder_) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ruva-simwin-powershell-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) util::panic("SimWin cannot make a folder for the PowerShell control file");
    fixture_folder_ = pattern;
    if (!write_powershell_fixture(*fixture_folder_, fixture_))
      util::panic("SimWin cannot write the PowerShell control file");
  }
  return *fixture_folder_;
}

BOOL ProcessSpawnModel::start(const DesktopLock& lock, SpawnRecord record, bool input_pipe, bool output_pipe,
                              ChildProcess* child) {
  bool is_powershell = !record.resolved.empty() && fold_case(record.resolved) == fold_case(kSystemPowerShell);
  if (!is_powershell) {
    log_.push_back(std::move(record));
    ThreadsModel::set_last_error(kERROR_FILE_NOT_FOUND);
    return kFALSE;
  }
  ignore_sigpipe();
  const auto& folder = fixture_folder(lock);

  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  bool want_input = record.stdio.input == ChildStream::Pipe && input_pipe;
  bool want_output = record.stdio.output == ChildStream::Pipe && output_pipe;
  if ((want_input && ::pipe2(input, O_CLOEXEC) != 0) || (want_output && ::pipe2(output, O_CLOEXEC) != 0)) {
    close_fd(input[0]), close_fd(input[1]), close_fd(output[0]), close_fd(output[1]);
    ThreadsModel::set_last_error(kERROR_NOT_ENOUGH_QUOTA);
    return kFALSE;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A stream without its pipe reads and writes nothing, as a child given no handle does.
  if (want_input)
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (want_output)
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (record.stdio.error == ChildStream::Pipe) util::panic("SimWin gives PowerShell no standard-error pipe");

  std::vector<std::string> words = split_command_line(record.command_line);
  std::string program = RUVA_FAKE_POWERSHELL_PATH;
  std::vector<char*> argv{program.data()};
  for (std::size_t i = 1; i < words.size(); ++i) argv.push_back(words[i].data());
  argv.push_back(nullptr);
  std::string variable = std::string(kPowerShellFixtureDirVariable) + "=" + folder.string();
  char* envp[] = {variable.data(), nullptr};

  pid_t pid = 0;
  int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  close_fd(input[0]);
  close_fd(output[1]);
  if (error != 0) {
    close_fd(input[1]);
    close_fd(output[0]);
    log_.push_back(std::move(record));
    ThreadsModel::set_last_error(kERROR_FILE_NOT_FOUND);
    return kFALSE;
  }

  record.started = true;
  log_.push_back(std::move(record));
  running_.insert(pid);
  *child = ChildProcess{};
  child->process = next_handle_;
  child->thread = next_handle_ + 4;
  next_handle_ += 8;
  processes_[child->process] = pid;
  processes_[child->thread] = pid;
  child->process_id = static_cast<DWORD>(pid);
  child->thread_id = static_cast<DWORD>(pid);
  if (want_input) {
    child->input = next_handle_;
    pipes_[next_handle_] = input[1];
    next_handle_ += 4;
  }
  if (want_output) {
    child->output = next_handle_;
    pipes_[next_handle_] = output[0];
    next_handle_ += 4;
  }
  return kTRUE;
}

int ProcessSpawnModel::duplicate_pipe(const DesktopLock&, HANDLE handle) const {
  auto it = pipes_.find(handle);
  int fd = it == pipes_.end() ? -1 : ::fcntl(it->second, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) ThreadsModel::set_last_error(kERROR_INVALID_HANDLE);
  return fd;
}

bool ProcessSpawnModel::owns(const DesktopLock&, HANDLE handle) const {
  return pipes_.contains(handle) || processes_.contains(handle);
}

BOOL ProcessSpawnModel::CloseHandle(const DesktopLock&, HANDLE handle) {
  if (auto it = pipes_.find(handle); it != pipes_.end()) {
    ::close(it->second);
    pipes_.erase(it);
    return kTRUE;
  }
  if (processes_.erase(handle)) return kTRUE;
  ThreadsModel::set_last_error(kERROR_INVALID_HANDLE);
  return kFALSE;
}

void ProcessSpawnModel::plant_file(const DesktopLock&, const std::u16string& path) { planted_.insert(fold_case(path)); }

void ProcessSpawnModel::set_current_directory(const DesktopLock&, std::u16string path) {
  current_directory_ = std::move(path);
}

void ProcessSpawnModel::set_fixture(const DesktopLock& lock, PowerShellFixture fixture) {
  fixture.selection = std::move(fixture_.selection);
  fixture_ = std::move(fixture);
  if (!write_powershell_fixture(fixture_folder(lock), fixture_))
    util::panic("SimWin cannot write the PowerShell control file");
}

void ProcessSpawnModel::set_explorer_selection(const DesktopLock& lock, std::vector<std::string> paths) {
  if (paths == fixture_.selection) return;
  fixture_.selection = std::move(paths);
  if (!write_powershell_fixture(fixture_folder(lock), fixture_))
    util::panic("SimWin cannot write the PowerShell control file");
}

std::vector<std::string> ProcessSpawnModel::requests(const DesktopLock& lock) {
  return read_powershell_requests(fixture_folder(lock));
}

std::vector<pid_t> ProcessSpawnModel::running(const DesktopLock&) const { return {running_.begin(), running_.end()}; }

void ProcessSpawnModel::ended(const DesktopLock&, pid_t pid) { running_.erase(pid); }

}  // namespace ruva::win32::sim
