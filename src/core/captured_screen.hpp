#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ruva::core {

// One monitor's picture, taken before the region-selection overlays open.
struct CapturedScreen {
  std::string id;  // the monitor's identifier as decimal text
  std::vector<std::uint8_t> png;
  double scale_factor = 1.0;
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

}  // namespace ruva::core
