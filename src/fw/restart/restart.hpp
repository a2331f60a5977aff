#pragma once
// fw/restart: the "process" component's restart, and how each platform starts the program anew.
// The "process" component ("plugin:process|restart") and the new start of the program that
// follows a restart once the exit path has run.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace ruva::fw {

struct Component;

// The pages' restart: answers, then App::restart.
Component process_component();

// This program's arguments as it was started, the program name first.
std::vector<std::string> current_process_arguments();

// A variable the new process gets on top of this process's environment: name, value.
using EnvironmentVariable = std::pair<std::string, std::string>;

// Starts this program again with those arguments as a process of its own (with the signal
// mask and dispositions reset, and only the standard streams inherited), its environment this
// process's with `also` set (a variable of the same name is replaced); this process goes on and
// is expected to end next.
util::Result<void> relaunch_current_process(const std::vector<EnvironmentVariable>& also = {});

// A program's new start after a restart: this program again, with the test driver channel's key
// when this start was given one, so that the harness that started the program drives the next
// start too. A failure is written to standard error.
void start_again(const std::optional<std::string>& test_driver_key);

}  // namespace ruva::fw
