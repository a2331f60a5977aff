#pragma once
// What a fired shortcut runs, and the page's acknowledgement of the hotkey event it was opened for.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/command_table.hpp"
#include "core/window_mode.hpp"
#include "fw/core/app.hpp"
#include "util/result.hpp"

namespace ruva::input {

// The main shortcuts' actions by index; any other index opens a blank chat.
enum class MainShortcutAction : std::uint8_t { Capture = 0, Resume = 1, Blank = 2 };

// Runs the main action `action` through the application's window opener; failures are dropped.
void run_main_shortcut_action(fw::App& app, std::uint8_t action);
// Opens the pill of the text action `mode` (0-3) for a fresh hotkey event: its label, or why not.
util::Result<std::string> run_chip_action(fw::App& app, core::WindowMode mode);

// Every shortcut handler drops a firing that comes within this time of the same shortcut's last.
inline constexpr std::chrono::milliseconds kShortcutDebounce{300};

// The facility ids of the main shortcuts in the order capture, resume, blank; absent when the
// slot has no shortcut. Fixed when the handler is made.
using MainShortcutIds = std::array<std::optional<std::uint32_t>, 3>;
// The Windows-key chips: facility id and the text action it opens.
using ChipShortcutIds = std::vector<std::pair<std::uint32_t, core::WindowMode>>;

// The handlers act on the release only, after the debounce.
void on_main_shortcut(fw::App& app, const MainShortcutIds& main, std::uint32_t id, bool pressed);
// A chip whose pill cannot open tells the user in a notification.
void on_chip_shortcut(fw::App& app, core::WindowMode mode, std::uint32_t id, bool pressed);
void on_windows_key_shortcut(fw::App& app, const MainShortcutIds& main, const ChipShortcutIds& chips, std::uint32_t id,
                             bool pressed);

// `consume_hotkey_event`: a page acknowledges the hotkey event it was opened for.
void register_hotkey_event_commands(core::CommandTable& table);

}  // namespace ruva::input
