#include "app/commands/command_wiring.hpp"

#include "app/commands/app_commands.hpp"
#include "app/commands/chat_window_settings.hpp"
#include "app/commands/window_commands.hpp"
#include "app/window_opener.hpp"
#include "credentials/auth_session_commands.hpp"
#include "credentials/key_commands.hpp"
#include "input/hotkey_events.hpp"
#include "sessions/commands.hpp"
#include "system/capabilities/capability_commands.hpp"
#include "system/capabilities/permission_commands.hpp"
#include "system/colors/system_colors.hpp"
#include "system/diagnostics/commands.hpp"

namespace ruva::app {

std::span<const SubsystemCommands> subsystem_commands() {
  static constexpr SubsystemCommands kAll[] = {
      {"app", register_app_commands},
      {"app", register_window_opener_commands},
      {"app", register_window_commands},
      {"app", register_chat_window_settings_commands},
      {"input", input::register_hotkey_event_commands},
      {"sessions", sessions::register_session_commands},
      {"system", system::capabilities::register_capability_commands},
      {"system", system::capabilities::register_permission_commands},
      {"system", system::colors::register_system_colors_commands},
      {"system", system::diagnostics::register_diagnostics_commands},
      {"credentials", credentials::register_key_commands},
      {"credentials", credentials::register_auth_session_commands},
  };
  return kAll;
}

std::shared_ptr<const core::CommandTable> build_command_table() {
  auto table = core::CommandTable::from_contract();
  for (const auto& subsystem : subsystem_commands()) subsystem.define(*table);
  return table;
}

}  // namespace ruva::app
