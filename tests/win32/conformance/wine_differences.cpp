#include "wine_differences.hpp"

#include <array>

namespace ruva::conformance {

namespace {
// Names are "<area>.<behaviour>"; keep them sorted by area.
constexpr auto kDifferences = std::to_array<WineDifference>({
    {"example.never_used", "stands in until the first difference is recorded"},
});
} // namespace

std::span<const WineDifference> wine_differences() { return kDifferences; }

} // namespace ruva::conformance
