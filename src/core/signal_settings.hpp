#pragma once
#include <string>

namespace ruva::core {

// The sound settings the pill sends with its feedback.
struct SignalSettings {
  bool sound_enabled = true;
  std::string sound_style;
  double sound_volume = 1.0;
};

}  // namespace ruva::core
