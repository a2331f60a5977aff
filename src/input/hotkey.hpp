#pragma once
// Registering the user's global shortcuts: the three main shortcuts (capture, resume, blank chat)
// and up to four chips, one per headless text action. Windows-key accelerators go to the keyboard
// hook, every other one to the shortcut facility; what could not be registered is reported per
// shortcut.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/command_table.hpp"
#include "fw/core/app.hpp"
#include "input/shortcut_facility.hpp"
#include "util/result.hpp"

namespace ruva::input {

// One optional failure text per shortcut, in the order of kShortcutFailureKeys.
using ShortcutFailures = std::array<std::optional<std::string>, 7>;
inline constexpr std::array<std::string_view, 7> kShortcutFailureKeys{"context", "focusLast", "blank", "improve",
                                                                      "summarize", "explain", "fix"};

// What registration needs from outside this subsystem (handed in by the application).
struct ShortcutServices {
  // Starts the PowerShell warm-up and returns at once; called by the first registration of the
  // process only.
  std::function<void()> start_powershell_warm_up;
  // Sends the platform's capability report to every window.
  std::function<void(fw::App&)> announce_capabilities;
};

// The four texts of an accelerator a main shortcut may not use, or nothing when it may.
std::optional<std::string> main_accelerator_error(std::string_view accelerator);

// Registers the three main shortcuts (each optional), replacing every facility registration.
// Fills slots 1 to 3; an error text when validation or the hook hand-off fails.
util::Result<ShortcutFailures> register_shortcuts(fw::App& app, const core::MainShortcutSet& accelerators,
                                                  const ShortcutServices& services);

// Replaces everything registered through the facility by the given main shortcuts.
util::Result<void> register_global_shortcut_handlers(fw::App& app,
                                                     const std::array<std::optional<FacilityShortcut>, 3>& main);

// Stores the accelerators in force (and those reported to the rest of the program).
void set_active_main_accelerators(fw::App& app, const core::MainShortcutSet& accelerators);

// `register_hotkeys`.
void register_hotkey_commands(core::CommandTable& table, ShortcutServices services);

}  // namespace ruva::input
