#pragma once
#include "core/command_table.hpp"

namespace ruva::input {

// `consume_hotkey_event`: a page acknowledges the hotkey event it was opened for.
void register_hotkey_event_commands(core::CommandTable& table);

}  // namespace ruva::input
