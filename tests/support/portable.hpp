#pragma once
// What tests need that Linux and Windows spell differently.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace testing_support {

// A process id for a simulated application that is never this test's own. SimWin reports the
// test process's real id as its own, and a fixed id such as 400 can be that id: under Wine, ids
// are small multiples of 4.
inline std::uint32_t foreign_process(std::uint32_t wanted) {
  const auto own = static_cast<std::uint32_t>(::getpid());
  return wanted == own ? wanted + 0x10000 : wanted;
}

// Environment variables, set where child processes inherit them too.
inline void set_environment(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unset_environment(const std::string& name) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), "");  // an empty value removes the variable there
#else
  ::unsetenv(name.c_str());
#endif
}

// A death test's end by abort() (std::terminate): a SIGABRT on Linux, exit code 3 on Windows.
inline std::function<bool(int)> aborted() {
#ifdef _WIN32
  return testing::ExitedWithCode(3);
#else
  return testing::KilledBySignal(SIGABRT);
#endif
}

// The permission bits of a file (owner, group, others) where files have them. Windows files have
// none: who may read one comes from the folder it lies in (the user's profile folders are private).
inline std::optional<unsigned> posix_mode_bits(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  return std::nullopt;
#else
  return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 0777;
#endif
}

// Ends a death test's child that is still running after `seconds`, as a failure.
inline void end_process_after(unsigned seconds) {
#ifdef _WIN32
  std::thread([seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::_Exit(142);
  }).detach();
#else
  ::alarm(seconds);
#endif
}

// The full path of the running test binary, as the system started it.
inline std::string own_executable_path() {
#ifdef _WIN32
  const char* path = _pgmptr;  // the C runtime's copy of the module's full name
  return path ? path : "";
#else
  return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

// The system's error for reading a folder as a file.
inline std::error_code folder_read_as_file() {
#ifdef _WIN32
  return {5, std::system_category()};  // ERROR_ACCESS_DENIED: a folder does not open as a file
#else
  return {EISDIR, std::system_category()};
#endif
}

}  // namespace testing_support
