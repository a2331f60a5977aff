/*
 * Brackets each test with the installation and removal of a backend, and settles what a mismatch
 * with the documentation means. SetUp installs the Api that detail::begin_test returns; during the
 * test, expect_documented passes, fails, or records a listed Wine difference in a string shared by
 * the whole binary. TearDown turns that string into one XML property before the backend goes away.
 */
#include "conformance.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "wine_differences.hpp"

namespace ruva::conformance {

namespace {
// The differences and left-out behaviours a test recorded, reported once in its
// XML result.
std::string recorded_differences;

const WineDifference *known_wine_difference(std::string_view name) {
  // Null on SimWin and on real Windows, so a listed name excuses no mismatch there.
  if (backend() != Backend::Windows || !under_wine()) return nullptr;
  auto all = wine_differences();
  auto found = std::find_if(all.begin(), all.end(), [&](const WineDifference &d) { return d.name == name; });
  return found == all.end() ? nullptr : &*found;
}
}  // namespace

void ConformanceTest::SetUp() {
  os_ = &detail::begin_test();
  win32::install_api(os_);
  recorded_differences.clear();
}

void ConformanceTest::TearDown() {
  if (!recorded_differences.empty()) RecordProperty("wine_difference", recorded_differences);
  // Reverses SetUp: the seam lets go of the backend before end_test ends it.
  win32::install_api(nullptr);
  detail::end_test();
}

void expect_documented(bool holds, const char *condition, std::string_view difference, const char *file, int line) {
  const WineDifference *known = known_wine_difference(difference);
  if (holds) {
    if (known)
      ADD_FAILURE_AT(file, line) << "the listed Wine difference \"" << difference
                                 << "\" did not show: Wine now behaves as documented, so take it off "
                                    "the list";
    return;
  }
  // Commas on both sides make the search match whole names: with "a.bc" recorded, "a.b" is still
  // added, because ",a.b," does not occur in ",a.bc,".
  if (known) {
    // Once per test, however many of its checks show it.
    if (("," + recorded_differences + ",").find("," + std::string(difference) + ",") == std::string::npos) {
      if (!recorded_differences.empty()) recorded_differences += ',';
      recorded_differences += difference;
    }
    std::printf("[ WINE     ] %.*s: %.*s\n", static_cast<int>(difference.size()), difference.data(),
                static_cast<int>(known->wine_does.size()), known->wine_does.data());
    return;
  }
  ADD_FAILURE_AT(file, line) << "the documented behaviour does not hold on "
                             << (backend() == Backend::SimWin ? "SimWin" : "Windows")
                             << (under_wine() ? " under Wine" : "") << ": " << condition
                             << (difference.empty() ? "" : " (difference \"" + std::string(difference) + "\")");
}

bool left_to_simwin_under_wine(std::string_view reason) {
  if (backend() != Backend::Windows || !under_wine()) return false;
  ::testing::Test::RecordProperty("left_to_simwin", std::string(reason));
  return true;
}

}  // namespace ruva::conformance
