#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "system/signals/signal_settings.hpp"

namespace app {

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
inline constexpr std::uint8_t kNoTextAction = 255;

enum class TextActionState : std::uint8_t { Opened = 0, Started = 1, Inserting = 2, Finished = 3 };

// The text action a headless pill runs.
struct TextAction {
  std::optional<std::string> selection_text;
  std::optional<system_services::SignalSettings> signals;
  std::uint8_t kind = 0;
  TextActionState state = TextActionState::Opened;
};

}  // namespace app
