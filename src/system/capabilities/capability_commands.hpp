#pragma once
// `platform_capabilities` and `open_permission_settings`: both hand the platform interface object
// to a blocking task and call its operation there.
#include "core/command_table.hpp"
#include "platform/platform.hpp"

namespace ruva::system::capabilities {

void register_capability_commands(core::CommandTable& table);
// The same over another implementation of the interface (tests: a probe that fails).
void register_capability_commands(core::CommandTable& table, const platform::Platform& platform);

}  // namespace ruva::system::capabilities
