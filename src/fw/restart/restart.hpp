#pragma once
// fw/restart: the "process" component's restart, and how each platform starts the program anew.
// The "process" component ("plugin:process|restart") and the new start of the program that
// follows a restart once the exit path has run.
#include <string>
#include <vector>

#include "util/result.hpp"

namespace ruva::fw {

struct Component;

// The pages' restart: answers, then App::restart.
Component process_component();

// This program's arguments as it was started, the program name first.
std::vector<std::string> current_process_arguments();

// Starts this program again with those arguments as a process of its own (with the signal
// mask and dispositions reset, and only the standard streams inherited); this process goes on
// and is expected to end next.
util::Result<void> relaunch_current_process();

}  // namespace ruva::fw
