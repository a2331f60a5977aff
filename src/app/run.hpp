#pragma once
// The program's entry point and the handler of its run events.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/command_wiring.hpp"
#include "app/setup.hpp"
#include "fw/core/app.hpp"
#include "fw/update/updater.hpp"
#include "input/foreground_tracker_slot.hpp"
#include "input/insertion_context_slot.hpp"
#include "system/diagnostics/logger.hpp"

namespace ruva::app {

struct RunOptions {
  // Sets up the operating-system interface; a start that only forwards its arguments never runs it.
  std::function<void()> install_platform;
  std::function<std::unique_ptr<fw::Backend>()> make_backend;
  std::function<fw::Context()> make_context;
  // Starts a verified update package (the composition root picks how).
  fw::UpdateInstaller install_update;
  // The process's arguments as UTF-8 texts, the program path first.
  std::vector<std::string> launch_args;
};

// Puts the application together, builds it from the generated context and hands the main
// thread to the event loop. Never returns: the event loop ends the process.
[[noreturn]] void run(RunOptions options);

// Registers the components, core::AppState, the listeners, the dispatcher and the setup hook, in order.
// Without an installer, a downloaded update cannot be installed; `setup` is what the setup hook
// runs with (tests fill slots and read the step log).
void assemble(fw::Builder& builder, fw::UpdateInstaller install_update = {}, SetupOptions setup = {});

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// Evaluates the generated context on its own thread with an 8 MiB stack and waits for it.
// Stops the program when the thread cannot be created or the evaluation panics (exit code 101).
fw::Context evaluate_generated_context(const std::function<fw::Context()>& make_context);

// An exit request made outside the window lifecycle worker goes through its Exit, which waits for the
// pages' later session writes; the exit event stops the workers and flushes the diagnostics writer.
void on_run_event(fw::App& app, const fw::RunEvent& event);

// The process-wide worker slots the exit sequence reads (tests hand in their own).
struct ExitSlots {
  input::InsertionContextSlot& insertion_context;
  input::ForegroundTrackerSlot& foreground_tracker;
  system::diagnostics::LoggerSlot& logger;
};
ExitSlots process_exit_slots();
void run_exit_sequence(const ExitSlots& slots);

}  // namespace ruva::app
