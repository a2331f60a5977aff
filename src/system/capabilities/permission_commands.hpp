#pragma once
#include "core/command_table.hpp"

namespace ruva::system::capabilities {

// `permission_statuses`: this platform asks the user for no permissions, so the list is empty.
void register_permission_commands(core::CommandTable& table);

}  // namespace ruva::system::capabilities
