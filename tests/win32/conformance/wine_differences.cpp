#include "wine_differences.hpp"

#include <array>

namespace ruva::conformance {

namespace {
// Names are "<area>.<behaviour>"; keep them sorted by area.
constexpr auto kDifferences = std::to_array<WineDifference>({
    {"uia.cuiautomation_created", "CoCreateInstance(CLSID_CUIAutomation) answers REGDB_E_CLASSNOTREG: no client side"},
});
}  // namespace

std::span<const WineDifference> wine_differences() { return kDifferences; }

}  // namespace ruva::conformance
