/*
 * Finds a label's text action in the shared map and reads its kind under the lock.
 */
#include "core/text_actions.hpp"

namespace ruva::core {

std::uint8_t text_action_kind(const fw::App& app, const Label& label) {
  auto actions = lock_state_field(app, &AppState::text_actions);
  if (!actions) return kNoTextAction;
  // The pointer refers into the map, so the kind is copied out while the lock is still held.
  auto* action = find_text_action(**actions, label);
  return action ? action->kind : kNoTextAction;
}

TextAction* find_text_action(std::map<Label, TextAction>& text_actions, const Label& label) {
  auto it = text_actions.find(label);
  return it == text_actions.end() ? nullptr : &it->second;
}

}  // namespace ruva::core
