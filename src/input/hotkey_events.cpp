#include "input/hotkey_events.hpp"

#include "app/app_state.hpp"

namespace input {

namespace {
util::Result<app::CommandOutput> consume_hotkey_event(app::CommandCall& call) {
  const auto& sequence_arg = call.arg(0);
  if (!sequence_arg.is_number_unsigned())
    return util::fail("invalid args `sequence` for command `consume_hotkey_event`: invalid type: " +
                      util::to_json_text(sequence_arg) + ", expected u64");
  auto sequence = sequence_arg.get<std::uint64_t>();
  auto state = app::app_state_get(call.app);
  if (!state) return util::fail(app::kAppStateMissing);
  auto events = state->pending_hotkey_events.lock();
  if (!events) return util::fail(app::kPoisonedLock);
  auto it = (*events)->find(call.label);
  if (it == (*events)->end() || it->second != sequence) return util::Json(false);
  (*events)->erase(it);
  return util::Json(true);
}
}  // namespace

void register_hotkey_event_commands(app::CommandTable& table) {
  table.define("consume_hotkey_event", consume_hotkey_event);
}

}  // namespace input
