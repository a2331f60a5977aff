#pragma once

// Start with Windows: the current user's Run entry (the program starts in the background with
// "--hidden"), its refresh at start, the one-time default of a fresh install, the temporary-folder
// test that keeps a program run from a download folder out of the registry, and the pages'
// commands.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.hpp"
#include "util/result.hpp"

namespace ruva::system::startup {

inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValue = "RuvaDI";
inline constexpr std::string_view kProductName = "Ruva DI";
// The program's own key, "Software\vexo\" and the product name.
inline constexpr std::string_view kOwnKey = "Software\\vexo\\Ruva DI";
inline constexpr std::string_view kDefaultAppliedValue = "StartupDefaultApplied";
// The earlier product's Run entry and application identifier (the identifier is the one the
// credential store migrates from).
inline constexpr std::string_view kLegacyRunValue = "Parlomate";
inline constexpr std::string_view kLegacyAppIdentifier = "app.vexoki.desktop";

// The running executable's path as text, or the system's message.
util::Result<std::string> current_exe_path();
// A variable of the process environment; nothing when it is unset or empty.
std::optional<std::string> environment_text(std::u16string_view name);

// Whether a path (or a command line holding one) lies in a temporary folder.
bool is_in_temp_folder(std::string_view path);
// Whether a stored Run command names `exe` (quoted; letter case ignored).
bool same_exe_path(std::string_view stored, std::string_view exe);
// One argument exactly "--hidden".
bool has_hidden_flag(std::span<const std::string> args);
// The Run entry's data for `exe`: "\"<exe>\" --hidden".
std::string run_entry_data(std::string_view exe);

util::Result<void> set_startup_autostart(bool enabled);
util::Result<bool> is_startup_enabled();
bool detect_legacy_install();
// Repairs an entry of this executable into the exact form; never creates one.
util::Result<void> ensure_startup_entry();
util::Result<void> apply_startup_default_once(bool existing_install);
// The one-time default; a failure becomes one warn record.
void apply_autostart_default(bool existing_install);
// An install counts as existing unless `roaming_folder` resolved and holds no "settings.json".
bool existing_install(const util::Result<std::filesystem::path>& roaming_folder);
// Starts the unnamed, detached thread that runs `apply_autostart_default` once, then `done` when
// given; the system's text when it cannot start.
util::Result<void> start_autostart_default_thread(bool existing_install, std::function<void()> done = {});

// `startup_enabled`, `set_startup_enabled`, `legacy_app_installed`. The bodies reach the
// operations through `ops`, so the platform interface stays the one way to the system.
struct StartupOperations {
  util::Result<bool> (*is_startup_enabled)() = nullptr;
  util::Result<void> (*set_startup_enabled)(bool enabled) = nullptr;
  bool (*detect_legacy_install)() = nullptr;
};
void register_startup_commands(core::CommandTable& table, StartupOperations ops);

}  // namespace ruva::system::startup
