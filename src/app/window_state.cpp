/*
 * Removes a window's entries from the application state once the window is gone. Sessions are
 * released first, then the fields are locked and cleaned one after another, except the two
 * system-screenshot fields, which are cleared under nested locks. Maps are erased by label, while
 * single slots are emptied only when they name this window, so the records of other windows stay.
 */
#include "app/window_state.hpp"

#include "core/session_ownership.hpp"

namespace ruva::app {

namespace {

// Runs `change` on the field under its lock; a poisoned field is skipped.
template <class T, class F>
void with_field(core::AppState& state, util::Guarded<T> core::AppState::*member, F&& change) {
  if (auto guard = (state.*member).lock()) change(**guard);
}

// An empty slot never equals a label, so it needs no test of its own.
void clear_if(std::optional<core::Label>& slot, const core::Label& label) {
  if (slot == label) slot.reset();
}

}  // namespace

void forget_window_state(const fw::App& app, const core::Label& label) {
  // Comes before the state lookup, so sessions are released even when there is no state.
  core::release_window_sessions(app, label, std::nullopt);
  auto state = core::app_state_get(app);
  if (!state) return;
  auto& s = *state;
  with_field(s, &core::AppState::window_targets, [&](auto& targets) { targets.erase(label); });
  with_field(s, &core::AppState::awaiting_focus_window, [&](auto& awaiting) { clear_if(awaiting, label); });
  with_field(s, &core::AppState::last_chat_window, [&](auto& last) { clear_if(last, label); });
  with_field(s, &core::AppState::pending_hotkey_events, [&](auto& events) { events.erase(label); });
  with_field(s, &core::AppState::pending_startups, [&](auto& startups) { startups.erase(label); });
  with_field(s, &core::AppState::pending_sessions, [&](auto& sessions) { sessions.erase(label); });
  with_field(s, &core::AppState::text_actions, [&](auto& actions) { actions.erase(label); });
  forget_capture_outcomes(app, label);
  // A request that belongs to another window keeps both itself and the finished screenshot.
  with_field(s, &core::AppState::pending_system_screenshot, [&](auto& pending) {
    if (!pending || pending->window_label != label) return;
    pending.reset();
    // Still holding the pending request's lock: the finished screenshot goes with it.
    with_field(s, &core::AppState::finished_system_screenshot, [](auto& finished) { finished.reset(); });
  });
}

void forget_capture_outcomes(const fw::App& app, const core::Label& label) {
  auto state = core::app_state_get(app);
  if (!state) return;
  with_field(*state, &core::AppState::capture_outcomes, [&](auto& outcomes) {
    // The key is (label, sequence), so the outcomes of every sequence go.
    std::erase_if(outcomes, [&](const auto& entry) { return entry.first.first == label; });
  });
}

}  // namespace ruva::app
