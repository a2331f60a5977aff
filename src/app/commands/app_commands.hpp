#pragma once
#include "app/dispatcher.hpp"

namespace app {

// Bodies of the commands the application core answers itself.
void register_app_commands(CommandTable& table);

}  // namespace app
