#pragma once
// The per-shortcut debounce the shortcuts and the tray click share (`hotkey_last_trigger`).
#include <chrono>
#include <cstdint>

#include "fw/core/app.hpp"

namespace ruva::input {

// The tray's identifier in the debounce map; no keyboard shortcut uses it.
inline constexpr std::int32_t kTrayShortcutId = -1;

// True when AppState is missing, when `id` has no stored time, or when at least `interval`
// passed since it; false otherwise. Stores the current time for `id` on every call that reaches
// the map, so triggers that keep coming faster than `interval` keep being ignored. A poisoned
// map answers true without storing.
bool hotkey_debounce_passed(const fw::App& app, std::int32_t id, std::chrono::milliseconds interval);

}  // namespace ruva::input
