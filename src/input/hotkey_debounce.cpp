/*
 * Decides whether a shortcut fired long enough after its last trigger to be acted on, using a map
 * of times per id in the shared application state.
 */
#include "input/hotkey_debounce.hpp"

#include "core/app_state.hpp"
#include "util/clock.hpp"

namespace ruva::input {

bool hotkey_debounce_passed(const fw::App& app, std::int32_t id, std::chrono::milliseconds interval) {
  auto state = core::app_state_get(app);
  if (!state) return true;
  auto last = util::lock_or_fail(state->hotkey_last_trigger);
  if (!last) return true;
  auto now = util::clock().now();
  auto& map = **last;
  auto it = map.find(id);
  bool passed = it == map.end() || now - it->second >= interval;
  map[id] = now;
  return passed;
}

}  // namespace ruva::input
