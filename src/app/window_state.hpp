#pragma once
// Every record the back-end keeps about a window is keyed by its label; when the window goes,
// forget_window_state removes them all.
#include <map>
#include <optional>

#include "core/app_state.hpp"

namespace ruva::app {

// Removes every per-window record of `label`, one lock at a time (the screenshot pair nested,
// pending first). A record whose lock is poisoned is skipped; never fails.
void forget_window_state(const fw::App& app, const core::Label& label);
// Only the capture outcomes stored for `label`.
void forget_capture_outcomes(const fw::App& app, const core::Label& label);

// Removes `label` from a per-window map, answering what it held.
template <class V>
std::optional<V> window_map_remove(std::map<core::Label, V>& map, const core::Label& label) {
  auto node = map.extract(label);
  if (!node) return std::nullopt;
  return std::move(node.mapped());
}

}  // namespace ruva::app
