// What a process is: the executable behind a window (the target's name) and whether it runs
// elevated (input to it would be dropped).
#include <algorithm>

#include "conformance.hpp"
#include "window_manager_rig.hpp"

namespace ruva::conformance {
namespace {

using ProcessInfoConformance = ConformanceTest;

constexpr DWORD kSynchronize = 0x0010'0000;

// Windows paths compare without regard to case.
bool same_path(std::u16string a, std::u16string b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  std::transform(a.begin(), a.end(), a.begin(), lower);
  std::transform(b.begin(), b.end(), b.begin(), lower);
  return a == b;
}

// QueryFullProcessImageNameW: the full name of the process's executable; lpdwSize holds the
// buffer's size in characters and receives the characters written, without the zero. The handle
// "must have the PROCESS_QUERY_INFORMATION or PROCESS_QUERY_LIMITED_INFORMATION access right".
// A buffer too small fails with ERROR_INSUFFICIENT_BUFFER.
TEST_F(ProcessInfoConformance, AnotherProgramsExecutableIsItsFullPath) {
  auto other = start_other_program();
  HANDLE process = os().OpenProcess(win32::kPROCESS_QUERY_LIMITED_INFORMATION, win32::kFALSE, other->process_id());
  ASSERT_NE(process, 0u) << os().GetLastError();
  std::u16string name;
  DWORD size = 32768;
  ASSERT_TRUE(os().QueryFullProcessImageNameW(process, 0, name, &size));
  EXPECT_TRUE(same_path(name, other->image_path()));
  EXPECT_EQ(size, name.size());

  std::u16string cut;
  size = static_cast<DWORD>(other->image_path().size());  // no room for the zero
  EXPECT_FALSE(os().QueryFullProcessImageNameW(process, 0, cut, &size));
  EXPECT_EQ(os().GetLastError(), win32::kERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(os().CloseHandle(process));

  HANDLE waitable = os().OpenProcess(kSynchronize, win32::kFALSE, other->process_id());
  ASSERT_NE(waitable, 0u);
  size = 32768;
  EXPECT_FALSE(os().QueryFullProcessImageNameW(waitable, 0, name, &size));
  EXPECT_EQ(os().GetLastError(), win32::kERROR_ACCESS_DENIED);
  EXPECT_TRUE(os().CloseHandle(waitable));
}

// CreateProcess: the new process runs in the security context of the calling process, so a
// child is elevated exactly when we are. GetTokenInformation(TokenElevation) needs a token opened
// with TOKEN_QUERY; a buffer too small fails with ERROR_INSUFFICIENT_BUFFER and ReturnLength
// receives the size needed.
TEST_F(ProcessInfoConformance, AChildsTokenElevationIsOurs) {
  auto other = start_other_program();
  HANDLE process = os().OpenProcess(win32::kPROCESS_QUERY_LIMITED_INFORMATION, win32::kFALSE, other->process_id());
  ASSERT_NE(process, 0u);
  HANDLE token = 0;
  ASSERT_TRUE(os().OpenProcessToken(process, win32::kTOKEN_QUERY, &token));
  win32::TOKEN_ELEVATION elevation;
  elevation.TokenIsElevated = 77;
  DWORD returned = 0;
  ASSERT_TRUE(os().GetTokenInformation(token, win32::TokenElevation, &elevation, sizeof elevation, &returned));
  EXPECT_EQ(elevation.TokenIsElevated != 0, own_process_elevated());
  EXPECT_EQ(returned, sizeof elevation);

  returned = 0;
  EXPECT_FALSE(os().GetTokenInformation(token, win32::TokenElevation, &elevation, 2, &returned));
  EXPECT_EQ(os().GetLastError(), win32::kERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(returned, sizeof elevation);
  EXPECT_TRUE(os().CloseHandle(token));
  EXPECT_TRUE(os().CloseHandle(process));
}

// OpenProcess fails with ERROR_INVALID_PARAMETER for process 0 (the System Idle Process). "A
// process object is deleted when the last handle to the process is closed", and with it the
// identifier: once the program ended and the system let go of it, opening it fails.
TEST_F(ProcessInfoConformance, EndedProgramsCannotBeOpened) {
  auto other = start_other_program();
  const DWORD id = other->process_id();
  other->end();
  EXPECT_TRUE(eventually([&] {
    HANDLE process = os().OpenProcess(win32::kPROCESS_QUERY_LIMITED_INFORMATION, win32::kFALSE, id);
    if (process != 0) os().CloseHandle(process);
    return process == 0;
  }));
  EXPECT_EQ(os().GetLastError(), win32::kERROR_INVALID_PARAMETER);
  EXPECT_EQ(os().OpenProcess(win32::kPROCESS_QUERY_LIMITED_INFORMATION, win32::kFALSE, 0), 0u);
  EXPECT_EQ(os().GetLastError(), win32::kERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace ruva::conformance
