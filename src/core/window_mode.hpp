#pragma once
#include <cstdint>

namespace ruva::core {

// What a window is opened for. 0-3 are also the kinds of a text action.
enum class WindowMode : std::uint8_t {
  Improve = 0,
  Summarize = 1,
  Explain = 2,
  Fix = 3,
  Capture = 4,
  Chat = 5,
  Settings = 6,
  Onboarding = 7,
};

}  // namespace ruva::core
