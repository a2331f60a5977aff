#pragma once
// What a fired shortcut runs, and the page's acknowledgement of the hotkey event it was opened for.
#include <cstdint>
#include <string>

#include "core/command_table.hpp"
#include "core/window_mode.hpp"
#include "fw/app.hpp"
#include "util/result.hpp"

namespace ruva::input {

// The main shortcuts' actions by index; any other index opens a blank chat.
enum class MainShortcutAction : std::uint8_t { Capture = 0, Resume = 1, Blank = 2 };

// Runs the main action `action` through the application's window opener; failures are dropped.
void run_main_shortcut_action(fw::App& app, std::uint8_t action);
// Opens the pill of the text action `mode` (0-3) for a fresh hotkey event: its label, or why not.
util::Result<std::string> run_chip_action(fw::App& app, core::WindowMode mode);

// `consume_hotkey_event`: a page acknowledges the hotkey event it was opened for.
void register_hotkey_event_commands(core::CommandTable& table);

}  // namespace ruva::input
