#pragma once
// Where Wine 8 and Microsoft's documentation disagree on a behaviour the
// conformance suites check: each difference by name, with what Wine does
// instead.
#include <span>
#include <string_view>

namespace ruva::conformance {

struct WineDifference {
  std::string_view name;
  std::string_view wine_does;
};

std::span<const WineDifference> wine_differences();

}  // namespace ruva::conformance
