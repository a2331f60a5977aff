/*
 * Registers one command, which answers an empty JSON array without using its call.
 */
#include "system/capabilities/permission_commands.hpp"

namespace ruva::system::capabilities {

void register_permission_commands(core::CommandTable& table) {
  table.define("permission_statuses", [](core::CommandCall&) -> util::Result<core::CommandOutput> {
    return util::Json::array();
  });
}

}  // namespace ruva::system::capabilities
