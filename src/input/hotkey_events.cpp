#include "input/hotkey_events.hpp"

#include "core/app_state.hpp"

namespace ruva::input {

namespace {
util::Result<core::CommandOutput> consume_hotkey_event(core::CommandCall& call) {
  const auto& sequence_arg = call.arg(0);
  if (!sequence_arg.is_number_unsigned())
    return util::fail("invalid args `sequence` for command `consume_hotkey_event`: invalid type: " +
                      util::to_json_text(sequence_arg) + ", expected u64");
  auto sequence = sequence_arg.get<std::uint64_t>();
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
