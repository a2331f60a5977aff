// The suites' own frame: every configuration installs its backend for the test's length.
#include "conformance.hpp"

namespace ruva::conformance {
namespace {

using FrameTest = ConformanceTest;

TEST_F(FrameTest, TheBackendUnderTestIsTheProcessSeam) {
  EXPECT_EQ(&win32::api(), static_cast<win32::Api*>(&os()));
  // GetCurrentProcessId: "the process identifier of the calling process" — never zero.
  EXPECT_NE(os().GetCurrentProcessId(), 0u);
}

}  // namespace
}  // namespace ruva::conformance
