#pragma once
// A screenshot taken with the system's own tool: the request while it waits, the image once done.
#include <cstdint>
#include <string>
#include <vector>

namespace ruva::core {

struct PendingSystemScreenshot {
  std::uint64_t request_id = 0;
  std::string window_label;
};

struct FinishedSystemScreenshot {
  std::string window_label;
  std::vector<std::uint8_t> image;  // the PNG file
  std::uint64_t request_id = 0;
};

}  // namespace ruva::core
