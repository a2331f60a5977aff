#pragma once
// Every window but "main" and the overlays is opened here: the opener picks the target
// application window, allocates the label, refuses a second running text action, records what
// the window's page and the other subsystems read about it, and hands an Open request to the
// lifecycle worker. It never builds a window and never waits for one.
#include <cstdint>
#include <optional>
#include <string>

#include "core/window_mode.hpp"
#include "fw/core/app.hpp"
#include "util/result.hpp"

namespace ruva::core {
class CommandTable;
}

namespace ruva::app {

inline constexpr const char* kTextActionRunning = "A text action is already running.";

// The page of `mode` with its start time: "index.html?headless=fix&startup_ms=…", "index.html?startup_ms=…".
std::string window_page_url(core::WindowMode mode, std::uint64_t startup_ms);

// Opens a window of `mode`; the new label, or why not (nothing is left recorded for the label
// when the worker could not take the request).
util::Result<std::string> open_window_for_mode(fw::App& app, core::WindowMode mode, std::optional<std::string> text,
                                               std::optional<std::uint64_t> hotkey_event,
                                               std::optional<std::uint8_t> text_action);

// The label, or an empty text on any failure.
std::string open_window_mode_with_text(fw::App& app, std::string text);
std::string open_chat_window(fw::App& app);
std::string open_settings_window(fw::App& app);
std::string open_onboarding_window(fw::App& app);

// The hidden capture window for a fresh hotkey event.
util::Result<std::string> start_capture_flow(fw::App& app);
// Shows the last chat window if it still exists, else opens a new chat window. Never fails.
void resume_chat_window(fw::App& app);
// Asks the lifecycle worker to end the program.
util::Result<void> request_app_exit(const fw::App& app);

// The opener's operations as the layers below app/ reach them (core::WindowOpener).
void register_window_opener(fw::Builder& builder);

// `open_settings_window`, `open_onboarding_window`: null whether or not the window opened.
void register_window_opener_commands(core::CommandTable& table);

}  // namespace ruva::app
