#pragma once
// The two chat-window settings the pages hand to the back-end: always on top, and whether the
// program keeps running in the tray when the last chat window goes (kept inverted, as
// `quit_on_last_chat_close`).
#include <string>

#include "core/command_table.hpp"
#include "fw/core/app.hpp"

namespace ruva::app {

// Sets the window's always-on-top state; a failure is dropped. A pill is never taken off the
// top: it must stay above the application it writes into.
void apply_window_flags(fw::App& app, const std::string& label, bool on_top);

// `set_always_on_top`, `apply_chat_window_settings`.
void register_chat_window_settings_commands(core::CommandTable& table);

}  // namespace ruva::app
