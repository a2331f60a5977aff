#include "wine_differences.hpp"

#include <array>

namespace ruva::conformance {

namespace {
// Names are "<area>.<behaviour>"; keep them sorted by area.
constexpr auto kDifferences = std::to_array<WineDifference>({
    {"sound.no_audio_device",
     "PlaySoundW answers FALSE for a whole in-memory WAV played synchronously: the test machine's Wine has no audio "
     "output device to open"},
});
} // namespace

std::span<const WineDifference> wine_differences() { return kDifferences; }

} // namespace ruva::conformance
