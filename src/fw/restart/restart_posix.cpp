// Restart on POSIX: the arguments from /proc, a new process by posix_spawn.
#include "fw/restart/restart.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

extern char** environ;

namespace ruva::fw {

// Splits at the NUL that ends each argument, so empty arguments survive: "app\0\0-q\0" gives
// "app", "" and "-q". An unreadable file gives an empty list.
std::vector<std::string> current_process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < all.size();) {
    auto end = all.find('\0', start);
    // A last text without its NUL still counts; `start` then passes the end and the loop stops.
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

namespace {

// This process's environment with `also` set, as "NAME=value" texts.
std::vector<std::string> environment_with(const std::vector<EnvironmentVariable>& also) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    bool replaced = std::ranges::any_of(also, [&](const EnvironmentVariable& v) {
      // The '=' must follow the name directly: setting KEY replaces "KEY=1" but leaves
      // "KEY_FILE=x". The size test keeps that index in range.
      return text.size() > v.first.size() && text.starts_with(v.first) && text[v.first.size()] == '=';
    });
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : also) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

util::Result<void> relaunch_current_process(const std::vector<EnvironmentVariable>& also) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return util::fail("the program's own file is unknown: " + ec.message());
  // An update may have replaced the file while we ran: start the one now at that path.
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux adds this suffix to the link's target once the running file has been unlinked.
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  auto args = current_process_arguments();
  if (args.empty()) return util::fail("the program's arguments are unknown");
  // These pointers lead into the strings of `args`, as those in `envp` do into `environment`;
  // neither may change before posix_spawn returns. Both arrays must end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto environment = environment_with(also);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attributes);
  // Closes descriptors from 3 up in the child only, so open sockets and locks do not pass to it.
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  // Blocked and ignored signals would outlive the exec; without this reset the new process could
  // start deaf to SIGTERM.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The mask and the default set take effect only with these flags.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  // posix_spawn returns the error number itself, so the message below uses `error` and not errno.
  int error = posix_spawn(&pid, exe.c_str(), &files, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return util::fail("the program could not be started: " + std::string(std::strerror(error)));
  return {};
}

}  // namespace ruva::fw
