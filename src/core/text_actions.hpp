#pragma once
// Lookups of a window's text action (the headless pill's improve, summarize, explain or fix).
#include <cstdint>
#include <map>

#include "core/app_state.hpp"

namespace ruva::core {

// The kind (0-3) of the label's text action; kNoTextAction when it has none, when AppState is
// missing or its lock is poisoned. Locks `text_actions` only for the lookup.
std::uint8_t text_action_kind(const fw::App& app, const Label& label);

// The label's text action in the map the caller holds locked, or nothing.
TextAction* find_text_action(std::map<Label, TextAction>& text_actions, const Label& label);

}  // namespace ruva::core
