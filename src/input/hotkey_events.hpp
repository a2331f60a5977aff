#pragma once
#include "app/dispatcher.hpp"

namespace input {

// `consume_hotkey_event`: a page acknowledges the hotkey event it was opened for.
void register_hotkey_event_commands(app::CommandTable& table);

}  // namespace input
