/*
 * Starts the program and shuts it down. The start evaluates the application context, tries to hand
 * its arguments to an instance that is already running, and only if that fails installs the
 * platform, assembles the components and enters the event loop. Run events come back through one
 * handler: an exit request goes to the window lifecycle routing, and the final exit event runs the
 * shutdown sequence over process-wide slots.
 */
#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/commands/command_wiring.hpp"
#include "app/context_menu.hpp"
#include "app/drag_drop.hpp"
#include "app/launch.hpp"
#include "app/lifecycle.hpp"
#include "app/setup.hpp"
#include "input/shortcut_facility.hpp"
#include "app/window_events.hpp"
#include "app/window_opener.hpp"
#include "core/app_state.hpp"
#include "core/command_table.hpp"
#include "credentials/service_client.hpp"
#include "sessions/later_writes.hpp"
#include "fw/desktop/deep_link.hpp"
#include "fw/desktop/dialogs.hpp"
#include "fw/http/http.hpp"
#include "fw/restart/restart.hpp"
#include "fw/instance/single_instance.hpp"
#include "system/settings_store.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

namespace ruva::app {

namespace {
// Framework components in their fixed order; later parts of the program fill in their bodies.
const char* const kComponentSlots[] = {
    "single-instance", "store", "global-shortcut", "http", "deep-link", "process", "updater", "vexo-context-menu",
};

}  // namespace

// Walks the slot names in order and picks each component's body by comparing the name. A name
// without a branch would still be registered, with a null body, so it would keep its place in the
// order.
void assemble(fw::Builder& builder, fw::UpdateInstaller install_update, SetupOptions setup) {
  for (const char* name : kComponentSlots) {
    if (std::string_view(name) == "single-instance")
      builder.component(fw::single_instance_component(on_second_instance));
    else if (std::string_view(name) == "store")
      builder.component(system::settings_store_component());
    else if (std::string_view(name) == "http")
      builder.component(fw::http_component());
    else if (std::string_view(name) == "deep-link")
      builder.component(fw::deep_link_component());
    else if (std::string_view(name) == "process")
      builder.component(fw::process_component());
    else if (std::string_view(name) == "updater")
      builder.component(fw::updater_component(fw::UpdaterOptions{.installer = install_update}));
    else if (std::string_view(name) == "global-shortcut")
      builder.component(fw::Component{name, [](fw::App& app) -> util::Result<void> {
                                        (void)input::shortcut_facility(app);
                                        // The facility's answer is discarded, so this component
                                        // reports success in every case.
                                        return {};
                                      }});
    else if (std::string_view(name) == "vexo-context-menu")
      builder.component(fw::Component{name, install_context_menu_filter});
    else
      builder.component(fw::Component{name, nullptr});
  }
  // The file and folder pickers' dialog service (no slot of its own in the order above).
  builder.component(fw::dialog_component());
  if (!builder.manage(std::make_shared<core::AppState>(), "AppState"))
    util::panic("AppState is already registered: it must be created exactly once");
  register_window_opener(builder);
  // The service's address and trust for the sign-in requests: the build constant and the
  // system store.
  builder.manage(credentials::ServiceAccess::from_build(), "ServiceAccess");
  // The session writes the pages send again: a window's close and the program's end wait for them.
  builder.manage(std::make_shared<sessions::LaterWrites>(), "LaterWrites");
  builder.on_drag_drop(on_drag_drop_event);
  // The command table is built once, here, and owned by the handler; each call is dispatched
  // through that same table.
  builder.invoke_handler(
      [table = build_command_table()](fw::App& app, fw::Invocation& call) { return table->handle(app, call); });
  // The options are moved into the hook, which therefore does not depend on this function's
  // parameters after it returns.
  builder.setup([setup = std::move(setup)](fw::App& app) { return setup_app(app, setup); });
  builder.on_window_event(on_window_event);
}

fw::Context evaluate_generated_context(const std::function<fw::Context()>& make_context) {
  fw::Context context;
  // The lambda writes to the local `context` by reference, which works because this call waits for
  // the thread. The value is used only on success, since a failed evaluation may never have
  // assigned it.
  auto outcome = util::run_on_stack_thread(kContextStackBytes, [&] { context = make_context(); });
  if (outcome) return context;
  if (outcome.error() == util::StackThreadError::CreateFailed) util::panic("unable to create thread with 8MiB stack");
  std::fputs("error: the generated application context panicked during creation\n", stderr);
  // _Exit runs no exit handlers and need not flush streams, so the message is flushed by hand
  // first.
  std::fflush(nullptr);
  std::_Exit(util::kPanicExitCode);
}

void run(RunOptions options) {
  // Evaluated first because the context's identifier determines the socket path on which a running
  // instance is sought.
  fw::Context context = evaluate_generated_context(options.make_context);
  // A later start only hands its arguments over: it does so before the windowing toolkit, the
  // display or anything else is set up.
  if (auto path = fw::instance_socket_path(context.identifier);
      path && fw::forward_to_running_instance(*path, fw::this_start_message(options.launch_args))) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  // Reached when there is no socket path or no running instance took the message; this process
  // then carries on as an instance of its own.
  if (options.install_platform) options.install_platform();
  fw::Builder builder(options.make_backend());
  // Moved only now, because the forwarding attempt above still reads the arguments.
  builder.launch_args(std::move(options.launch_args));
  assemble(builder, options.install_update);
  auto app = builder.build(std::move(context));
  if (!app) util::panic("the app failed to start: " + app.error());
  // The application lives until the process ends.
  fw::App& running = *app->release();
  running.run(on_run_event);
}

// The struct holds references to the slots, not copies, so the exit sequence sees what they
// contain at the time it reads them.
ExitSlots process_exit_slots() {
  return ExitSlots{input::insertion_context_slot(), input::foreground_tracker_slot(),
                   system::diagnostics::logger_slot()};
}

// The flush comes last so that a warning about the tracker's shutdown, written just before, is
// flushed too. A tracker that fails to stop does not interrupt the sequence.
void run_exit_sequence(const ExitSlots& slots) {
  input::request_insertion_context_stop(slots.insertion_context);
  if (auto stopped = input::stop_foreground_tracker(slots.foreground_tracker); !stopped) {
    // Both the slot's content and the pointer in it are tested: without a logger the warning is
    // dropped and the exit still completes.
    auto* logger = slots.logger.get();
    if (logger && *logger) {
      namespace diagnostics = system::diagnostics;
      diagnostics::diagnostics_write_record(
          **logger, diagnostics::DiagnosticCategory::Startup, diagnostics::LogLevel::Warn, "foreground_tracking",
          "current external window tracking did not shut down cleanly",
          diagnostics::fields::OperationTiming{"foreground_tracking_shutdown", 0,
                                               diagnostics::CallStatus::failed(stopped.error())});
    }
  }
  if (auto* logger = slots.logger.get(); logger && *logger) system::diagnostics::flush_diagnostics_writer(**logger);
}

// An exit request may be held back and made again, so nothing is stopped on it; the shutdown
// depends on the Exit event alone. Other kinds are ignored.
void on_run_event(fw::App& app, const fw::RunEvent& event) {
  if (event.kind == fw::RunEventKind::ExitRequested) route_exit_request(app, event);
  if (event.kind == fw::RunEventKind::Exit) run_exit_sequence(process_exit_slots());
}

}  // namespace ruva::app
