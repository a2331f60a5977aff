#pragma once
#include <cstdint>
#include <string>

namespace ruva::core {

// The sound settings the pill sends with its feedback.
struct SignalSettings {
  bool sound_enabled = true;
  std::string sound_style;
  std::uint8_t sound_volume = 100;  // percent; above 100 counts as 100, 0 is silence
};

}  // namespace ruva::core
