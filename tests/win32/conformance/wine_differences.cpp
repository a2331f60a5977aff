#include "wine_differences.hpp"

#include <array>

namespace ruva::conformance {

namespace {
// Names are "<area>.<behaviour>"; keep them sorted by area.
constexpr auto kDifferences = std::to_array<WineDifference>({
    {"clipboard.delayed_render_moves_sequence",
     "the number moves when the owner announces a delayed format (SetClipboardData with NULL), not when it is "
     "rendered"},
    {"clipboard.set_data_without_owner",
     "SetClipboardData succeeds after EmptyClipboard on a clipboard opened without a window"},
});
} // namespace

std::span<const WineDifference> wine_differences() { return kDifferences; }

} // namespace ruva::conformance
