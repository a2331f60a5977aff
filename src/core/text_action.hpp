/*
 * Describes one text action: its optional selection and sound settings, its kind, and a state that
 * starts at Opened.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/signal_settings.hpp"

namespace ruva::core {

// Lies outside the kinds 0 to 3, so it can stand for "none" in the same byte.
inline constexpr std::uint8_t kNoTextAction = 255;

enum class TextActionState : std::uint8_t { Opened = 0, Started = 1, Inserting = 2, Finished = 3 };

// The text action a headless pill runs.
struct TextAction {
  std::optional<std::string> selection_text;
  std::optional<SignalSettings> signals;
  std::uint8_t kind = 0;
  TextActionState state = TextActionState::Opened;
};

}  // namespace ruva::core
