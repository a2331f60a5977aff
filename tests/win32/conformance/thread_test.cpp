// The calling thread's identity, last error, system messages and module: what
// error texts, single-instance naming and start-with-the-system entries are
// built from.
#include <atomic>
#include <string>
#include <thread>

#include "conformance.hpp"

namespace ruva::conformance {
namespace {

using ThreadConformance = ConformanceTest;

// GetCurrentProcessId / GetCurrentThreadId: identifiers of the calling process
// and thread; a thread's id is unique among the threads running in the system.
TEST_F(ThreadConformance, TheProcessHasAnIdAndEachThreadItsOwn) {
  EXPECT_EQ(&win32::api(), static_cast<win32::Api *>(&os()));
  DWORD self = os().GetCurrentThreadId();
  DWORD other = 0;
  DWORD other_process = 0;
  std::thread([&] {
    other = os().GetCurrentThreadId();
    other_process = os().GetCurrentProcessId();
  }).join();
  EXPECT_NE(os().GetCurrentProcessId(), 0u);
  EXPECT_EQ(other_process, os().GetCurrentProcessId());
  EXPECT_NE(self, 0u);
  EXPECT_NE(other, 0u);
  EXPECT_NE(self, other);
  EXPECT_EQ(os().GetCurrentThreadId(), self);
}

// GetLastError: "The last-error code is maintained on a per-thread basis.
// Multiple threads do not overwrite each other's last-error code."
TEST_F(ThreadConformance, TheLastErrorBelongsToTheThread) {
  // The threads take turns through plain atomics: starting or joining a thread,
  // or waiting on an event, may itself set the caller's last error.
  std::atomic<int> turn = 0;
  DWORD seen_there = 1;
  std::thread other([&] {
    while (turn.load() != 1) std::this_thread::yield();
    seen_there = os().GetLastError();
    os().SetLastError(win32::kERROR_INVALID_HANDLE);
    turn = 2;
  });
  os().SetLastError(win32::kERROR_ACCESS_DENIED);
  turn = 1;
  while (turn.load() != 2) std::this_thread::yield();
  DWORD seen_here = os().GetLastError();
  other.join();
  EXPECT_NE(seen_there, win32::kERROR_ACCESS_DENIED);
  EXPECT_EQ(seen_here, win32::kERROR_ACCESS_DENIED);
}

// FormatMessageW with FORMAT_MESSAGE_FROM_SYSTEM: the system's text for a Win32
// error code, as a line (the message table's texts end with a line break); an
// id the system has no message for fails with ERROR_MR_MID_NOT_FOUND.
TEST_F(ThreadConformance, SystemMessagesAreLinesAndUnknownIdsFail) {
  const DWORD flags = win32::kFORMAT_MESSAGE_FROM_SYSTEM | win32::kFORMAT_MESSAGE_IGNORE_INSERTS;
  for (DWORD code : {win32::kERROR_ACCESS_DENIED, win32::kERROR_FILE_NOT_FOUND, DWORD{232}}) {
    std::u16string text;
    DWORD units = os().FormatMessageW(flags, code, win32::kLANG_NEUTRAL_SUBLANG_DEFAULT, text);
    ASSERT_GT(units, 2u) << code;
    EXPECT_EQ(text.size(), units) << code;
    EXPECT_EQ(text.back(), u'\n') << code;
    EXPECT_EQ(text.find(u'\n'), text.size() - 1) << "one line: " << code;
  }
  std::u16string none;
  EXPECT_EQ(os().FormatMessageW(flags, 0x2FFF'0000u, win32::kLANG_NEUTRAL_SUBLANG_DEFAULT, none), 0u);
  EXPECT_EQ(os().GetLastError(), win32::kERROR_MR_MID_NOT_FOUND);
  // What the program shows for any code: the first line with the number.
  EXPECT_NE(win32::os_error_text(232).find("(os error 232)"), std::string::npos);
  EXPECT_EQ(win32::os_error_text(232).find('\n'), std::string::npos);
}

// GetModuleFileNameW: the executable's full path for module NULL; "If the
// buffer is too small to hold the module name, the string is truncated to nSize
// characters including the terminating null character, the function returns
// nSize, and the function sets the last error to ERROR_INSUFFICIENT_BUFFER."
TEST_F(ThreadConformance, TheExecutablePathIsWholeOrCutWithAnError) {
  std::u16string path;
  DWORD units = os().GetModuleFileNameW(0, path, 32768);
  ASSERT_GT(units, 0u);
  EXPECT_EQ(path.size(), units);
  EXPECT_NE(path.find(u"tests_conformance"), std::u16string::npos);

  std::u16string cut;
  os().SetLastError(0);
  EXPECT_EQ(os().GetModuleFileNameW(0, cut, 8), 8u);
  EXPECT_EQ(os().GetLastError(), win32::kERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(cut, path.substr(0, 7));
}

// GetModuleHandleW: NULL names the file used to create the calling process; a
// module that is not loaded gives NULL with ERROR_MOD_NOT_FOUND.
TEST_F(ThreadConformance, TheExecutableHasAModuleHandleAndAbsentModulesNone) {
  EXPECT_NE(os().GetModuleHandleW(nullptr), 0u);
  EXPECT_EQ(os().GetModuleHandleW(u"no-such-module-loaded.dll"), 0u);
  EXPECT_EQ(os().GetLastError(), 126u);  // ERROR_MOD_NOT_FOUND
}

}  // namespace
}  // namespace ruva::conformance
