#pragma once
// The session commands' bodies.
#include "core/command_table.hpp"

namespace ruva::sessions {

inline constexpr const char* kOwnershipUnavailable = "Session ownership state is unavailable.";

void register_session_commands(core::CommandTable& table);

}  // namespace ruva::sessions
