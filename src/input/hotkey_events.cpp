#include "input/hotkey_events.hpp"

#include "core/app_state.hpp"
#include "core/window_opener.hpp"

namespace ruva::input {

void run_main_shortcut_action(fw::App& app, std::uint8_t action) {
  auto opener = core::window_opener(app);
  if (!opener) return;
  switch (action) {
    case static_cast<std::uint8_t>(MainShortcutAction::Capture):
      (void)(*opener)->start_capture_flow(app);
      break;
    case static_cast<std::uint8_t>(MainShortcutAction::Resume):
      (*opener)->resume_chat_window(app);
      break;
    default:
      (void)(*opener)->open_window_for_mode(app, core::WindowMode::Chat, std::nullopt, std::nullopt, std::nullopt);
  }
}

util::Result<std::string> run_chip_action(fw::App& app, core::WindowMode mode) {
  auto opener = RUVA_TRY(core::window_opener(app));
  std::uint64_t sequence = core::app_state_expect(app)->hotkey_event_sequence.fetch_add(1) + 1;
  return opener->open_window_for_mode(app, mode, std::nullopt, sequence, static_cast<std::uint8_t>(mode));
}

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
