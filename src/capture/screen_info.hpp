#pragma once
// The geometry of captured monitors as the pages get it.
#include <cstdint>
#include <string>
#include <vector>

#include "core/captured_screen.hpp"
#include "util/json.hpp"

namespace ruva::capture {

struct ScreenInfo {
  std::string id;
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  double scale_factor = 1.0;
};

// Every field of each capture but its image, in monitor order.
std::vector<ScreenInfo> screen_info_list(const std::vector<core::CapturedScreen>& screens);
// {"id","x","y","width","height","scaleFactor"} in that order; a non-finite scale is null.
util::Json screen_info_json(const ScreenInfo& info);
util::Json screen_info_list_json(const std::vector<ScreenInfo>& list);

}  // namespace ruva::capture
