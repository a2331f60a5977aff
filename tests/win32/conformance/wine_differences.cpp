#include "wine_differences.hpp"

#include <array>

namespace ruva::conformance {

namespace {
// Names are "<area>.<behaviour>"; keep them sorted by area.
constexpr auto kDifferences = std::to_array<WineDifference>({
    {"gdi.delete_selected_bitmap", "DeleteObject deletes a bitmap still selected into a memory DC and answers TRUE"},
    {"monitors.dpi_of_no_monitor",
     "GetDpiForMonitor of a handle that is no monitor answers S_OK with a DPI instead of E_INVALIDARG"},
    {"uia.cuiautomation_created", "CoCreateInstance(CLSID_CUIAutomation) answers REGDB_E_CLASSNOTREG: no client side"},
});
}  // namespace

std::span<const WineDifference> wine_differences() { return kDifferences; }

}  // namespace ruva::conformance
