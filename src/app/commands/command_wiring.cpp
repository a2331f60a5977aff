#include "app/commands/command_wiring.hpp"

#include "app/commands/app_commands.hpp"
#include "app/commands/chat_window_settings.hpp"
#include "app/commands/window_commands.hpp"
#include "app/launch.hpp"
#include "app/window_opener.hpp"
#include "capture/capture_flow.hpp"
#include "capture/file_commands.hpp"
#include "capture/image_commands.hpp"
#include "capture/overlays.hpp"
#include "capture/powershell_worker.hpp"
#include "capture/system_screenshot.hpp"
#include "credentials/auth_session_commands.hpp"
#include "credentials/key_commands.hpp"
#include "credentials/sign_in.hpp"
#include "credentials/token_refresh.hpp"
#include "input/clipboard_commands.hpp"
#include "input/hotkey.hpp"
#include "input/hotkey_events.hpp"
#include "input/shortcut_recording.hpp"
#include "input/text_commands.hpp"
#include "platform/platform.hpp"
#include "sessions/command_frame.hpp"
#include "sessions/commands.hpp"
#include "system/capabilities/capabilities.hpp"
#include "system/capabilities/capability_commands.hpp"
#include "system/capabilities/permission_commands.hpp"
#include "system/colors/system_colors.hpp"
#include "system/diagnostics/commands.hpp"
#include "system/folders/folder_commands.hpp"
#include "system/retention/retention.hpp"
#include "system/startup/startup.hpp"
#include "system/taskbar/taskbar.hpp"
#include "system/settings_store.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"

namespace ruva::app {

// Subsystem commands that reach the platform interface or another subsystem get them here, so
// that no subsystem depends on the platform layer above it.
namespace {
util::Result<std::filesystem::path> session_data_folder(const fw::App& app) {
  return RUVA_TRY(sessions::session_store_of(app))->data_dir;
}

util::Result<void> open_folder_with_shell(std::string_view path) {
  return platform::platform_object().open_folder_path(path);
}

void register_folder_commands(core::CommandTable& table) {
  system::folders::register_folder_commands(
      table, {.open_folder = open_folder_with_shell, .app_data_folder = session_data_folder});
}

util::Result<std::optional<capture::ClipboardImageData>> clipboard_image() {
  auto image = platform::platform_object().read_clipboard_image_method();
  if (!image) return std::nullopt;
  return capture::ClipboardImageData{"image/png", util::base64_encode(image->png)};
}

void register_file_commands(core::CommandTable& table) { capture::register_file_commands(table, clipboard_image); }

void register_shortcut_commands(core::CommandTable& table) {
  input::register_hotkey_commands(table, program_shortcut_services());
}

void register_text_commands(core::CommandTable& table) {
  input::register_text_commands(table, [](fw::App& app) -> util::Result<std::optional<util::Json>> {
    auto store = RUVA_TRY(system::settings_store_builder(app));
    return system::settings_store_handle(*store);
  });
}

void register_startup_commands(core::CommandTable& table) {
  system::startup::register_startup_commands(
      table, {.is_startup_enabled = [] { return platform::platform_object().is_startup_enabled(); },
              .set_startup_enabled =
                  [](bool enabled) { return platform::platform_object().set_startup_enabled_method(enabled); },
              .detect_legacy_install = [] { return platform::platform_object().detect_legacy_install(); }});
}
}  // namespace

input::ShortcutServices program_shortcut_services() {
  // In the background, 750 ms later: a PowerShell that never answers must not hold up the caller.
  return {.start_powershell_warm_up = capture::start_powershell_warm_up,
          .announce_capabilities =
              [](fw::App& app) {
                (void)system::capabilities::emit_platform_capabilities_changed(
                    app, system::capabilities::capability_report());
              }};
}

std::span<const SubsystemCommands> subsystem_commands() {
  static constexpr SubsystemCommands kAll[] = {
      {"app", register_app_commands},
      {"app", register_window_opener_commands},
      {"app", register_launch_commands},
      {"app", register_window_commands},
      {"app", register_chat_window_settings_commands},
      {"input", input::register_hotkey_event_commands},
      {"input", input::register_clipboard_commands},
      {"input", register_shortcut_commands},
      {"input", input::register_shortcut_recording_commands},
      {"input", register_text_commands},
      {"sessions", sessions::register_session_commands},
      {"system", system::capabilities::register_capability_commands},
      {"system", system::capabilities::register_permission_commands},
      {"system", system::colors::register_system_colors_commands},
      {"system", system::diagnostics::register_diagnostics_commands},
      {"system", register_folder_commands},
      {"system", system::taskbar::register_taskbar_commands},
      {"system", system::retention::register_retention_commands},
      {"system", register_startup_commands},
      {"credentials", credentials::register_key_commands},
      {"credentials", credentials::register_auth_session_commands},
      {"credentials", credentials::register_sign_in_commands},
      {"credentials", credentials::register_token_refresh_commands},
      {"capture", register_file_commands},
      {"capture", capture::register_image_commands},
      {"capture", capture::register_overlay_commands},
      {"capture", capture::register_system_screenshot_commands},
      {"capture", capture::register_capture_flow_commands},
  };
  return kAll;
}

std::shared_ptr<const core::CommandTable> build_command_table() {
  auto table = core::CommandTable::from_contract();
  for (const auto& subsystem : subsystem_commands()) subsystem.define(*table);
  return table;
}

}  // namespace ruva::app
