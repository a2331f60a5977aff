#pragma once
// The six recordings of the "water" and "clean" styles, compiled in from sounds/.
#include <cstdint>
#include <span>

namespace ruva::system::signals {

struct EmbeddedSounds {
  std::span<const std::uint8_t> water_start, water_success, water_failure;
  std::span<const std::uint8_t> clean_start, clean_success, clean_failure;
};

const EmbeddedSounds& embedded_sounds();

}  // namespace ruva::system::signals
