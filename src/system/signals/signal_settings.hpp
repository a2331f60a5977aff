#pragma once
#include <string>

namespace system_services {

// The sound settings the pill sends with its feedback.
struct SignalSettings {
  bool sound_enabled = true;
  std::string sound_style;
  double sound_volume = 1.0;
};

}  // namespace system_services
