#pragma once
// The one place where every subsystem's command bodies go into the command table.
#include <memory>
#include <span>

#include "core/command_table.hpp"
#include "input/hotkey.hpp"

namespace ruva::app {

// One subsystem's bodies; `area` is the subsystem the shared contract files them under.
struct SubsystemCommands {
  const char* area;
  void (*define)(core::CommandTable& table);
};
std::span<const SubsystemCommands> subsystem_commands();

// What shortcut registration reaches outside its subsystem: the platform's PowerShell warm-up and
// the capability report to every window (setup's default registration uses the same).
input::ShortcutServices program_shortcut_services();

// The command table with every body this build has.
std::shared_ptr<const core::CommandTable> build_command_table();

}  // namespace ruva::app
