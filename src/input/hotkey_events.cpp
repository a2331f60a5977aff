#include "input/hotkey_events.hpp"

#include "core/app_state.hpp"

namespace ruva::input {

namespace {
util::Result<core::CommandOutput> consume_hotkey_event(core::CommandCall& call) {
  auto sequence = call.arg(0).get<std::uint64_t>();  // the reader admits only u64
  auto events = RUVA_TRY(core::lock_state_field(call.app, &core::AppState::pending_hotkey_events));
  auto it = events->find(call.label);
  if (it == events->end() || it->second != sequence) return util::Json(false);
  events->erase(it);
  return util::Json(true);
}
}  // namespace

void register_hotkey_event_commands(core::CommandTable& table) {
  table.define("consume_hotkey_event", consume_hotkey_event);
}

}  // namespace ruva::input
