#pragma once
#include "core/command_table.hpp"

namespace ruva::app {

// Bodies of the commands the application core answers itself.
void register_app_commands(core::CommandTable& table);

}  // namespace ruva::app
