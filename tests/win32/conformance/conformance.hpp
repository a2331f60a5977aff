#pragma once
// The conformance suites: one per seam area, written once against the seam and
// run three ways: SimWin on Linux, SimWin under Wine, and the Windows backend
// under Wine. Each test states one behaviour the program relies on, with the
// documentation it rests on in a comment; SimWin and the Windows backend are
// both held to that documented behaviour.
//
// What other programs and the user do in a test (another process writes the
// clipboard, a window of another thread takes the keys) differs by backend:
// each area's rig (<area>_rig.hpp) does it with SimWin's scenario controls or
// with real windows and processes.
#include <gtest/gtest.h>

#include <string_view>

#include "win32/api.hpp"

namespace ruva::conformance {

// The seam's scalar types, by name in every suite (declared here, so they hide
// the system's own in the Windows rigs).
using win32::BOOL;
using win32::DWORD;
using win32::HANDLE;
using win32::HRESULT;
using win32::HWND;
using win32::LONG;
using win32::UINT;

enum class Backend { SimWin, Windows };

// The backend this binary holds to the documentation.
Backend backend();
// The Windows backend runs under Wine rather than on Windows.
bool under_wine();

// The backend under test, installed as the process's seam for the test's
// length: a fresh SimWin for each test, or the process's one Windows backend.
class ConformanceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  win32::Api &os() { return *os_; }

 private:
  win32::Api *os_ = nullptr;
};

// Checks a behaviour Microsoft documents. Under Wine, a mismatch that the list
// of known Wine differences (wine_differences.cpp) names is recorded as that
// difference and counted instead of failing; a listed difference that does not
// show fails, so the list stays true. SimWin and Windows itself must always
// show the documented behaviour.
void expect_documented(bool holds, const char *condition, std::string_view difference, const char *file, int line);
#define EXPECT_DOCUMENTED(condition, difference) \
  ::ruva::conformance::expect_documented(static_cast<bool>(condition), #condition, difference, __FILE__, __LINE__)

// True (and counted) when the Windows backend runs under Wine and Wine lacks
// what the test needs at all (UI Automation's provider side, a real Explorer,
// the system's screenshot tool, UIPI): the behaviour is then held to SimWin
// only. `reason` says what Wine lacks.
bool left_to_simwin_under_wine(std::string_view reason);
#define SIMWIN_ONLY_UNDER_WINE(reason) \
  if (::ruva::conformance::left_to_simwin_under_wine(reason)) GTEST_SKIP() << "left to SimWin under Wine: " << (reason)

namespace detail {
// Supplied by the backend's own file (backend_simwin.cpp or
// backend_windows.cpp).
win32::Api &begin_test();
void end_test();
}  // namespace detail

}  // namespace ruva::conformance
