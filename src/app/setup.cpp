/*
 * Runs the application's start-up steps one after another and, if the caller supplies a log,
 * records how each one ended. A failure carries one of several weights: it is dropped, recorded as
 * a warning, returned as an error that ends the setup, or turned into a panic. Foreground
 * tracking, the keyboard hook and the default shortcuts are reached through slots, and an empty
 * slot means the step is skipped. Diagnostics start first so that later steps can report to them,
 * and a quit argument ends the run before autostart, launch handling, tray and hooks.
 */
#include "app/setup.hpp"

#include <algorithm>
#include <filesystem>
#include <span>

#include "app/commands/command_wiring.hpp"
#include "app/launch.hpp"
#include "app/lifecycle.hpp"
#include "app/registry_entries.hpp"
#include "app/tray.hpp"
#include "capture/capture_flow.hpp"
#include "credentials/base_url.hpp"
#include "credentials/credential_store.hpp"
#include "credentials/fallback_file.hpp"
#include "input/foreground_tracker.hpp"
#include "input/hotkey.hpp"
#include "input/keyboard_hook.hpp"
#include "sessions/session_db.hpp"
#include "system/colors/system_colors.hpp"
#include "system/diagnostics/diagnostics.hpp"
#include "system/diagnostics/setup.hpp"
#include "system/diagnostics/upload.hpp"
#include "system/folders/app_folders.hpp"
#include "system/startup/startup.hpp"
#include "util/panic.hpp"

namespace ruva::app {

namespace diagnostics = system::diagnostics;
namespace startup = system::startup;

namespace {

constexpr const char* kShortcutFailure =
    "hotkey: default global shortcut registration failed; global shortcuts are unavailable, but the application "
    "will continue: ";
constexpr const char* kShortcutsOccupied = "hotkey: one or more default shortcuts are occupied by other applications";

// Wraps a log that the caller owns and that may be null; adding then does nothing, so the steps
// need no test of their own.
class StepLog {
 public:
  explicit StepLog(SetupLog* log) : log_(log) {}
  void add(std::string name, StepOutcome outcome) {
    if (log_) log_->push_back(SetupStep{std::move(name), outcome});
  }

 private:
  SetupLog* log_;
};

// The process's arguments after the program path.
std::span<const std::string> arguments_of(const fw::App& app) {
  // Taking subspan(1) of an empty span would be out of range, so an empty list is returned as it
  // is. {"app.exe", "--quit"} gives {"--quit"}.
  std::span<const std::string> args = app.launch_args();
  return args.empty() ? args : args.subspan(1);
}

void warn_startup(std::string module, std::string message, std::string operation, std::string error) {
  diagnostics::diagnostics_event(
      diagnostics::DiagnosticCategory::Startup, diagnostics::LogLevel::Warn, std::move(module), std::move(message),
      diagnostics::fields::OperationTiming{std::move(operation), 0, diagnostics::CallStatus::failed(std::move(error))});
}

void warn_shortcuts(std::string message) {
  diagnostics::diagnostics_event(diagnostics::DiagnosticCategory::Hotkey, diagnostics::LogLevel::Warn, "hotkey",
                                 std::move(message), diagnostics::fields::SourceTag{"startup"});
}

// The upload thread must run whenever diagnostics do, so a start failure stops the program.
void start_diagnostics(fw::App& app, StepLog& log) {
  diagnostics::setup_diagnostics(app, [](const std::shared_ptr<diagnostics::DiagnosticsLogger>& logger) {
    if (auto started = diagnostics::start_upload_thread(logger); !started)
      util::panic("the diagnostics upload thread could not be started: " + started.error());
  });
  // The setup call's own answer is not used; the outcome is judged by whether the diagnostics
  // state exists afterwards.
  log.add("diagnostics", diagnostics::diagnostics_state_get(app) ? StepOutcome::Done : StepOutcome::Skipped);
}

// Skipped means the roaming folder could not be had, so there was no path to set. Done means the
// migration was attempted; its result is dropped.
StepOutcome migrate_credential_fallback_file(fw::App& app) {
  auto folder = system::folders::app_folder(win32::KnownFolder::RoamingAppData, app.context().identifier);
  if (!folder) return StepOutcome::Skipped;
  // Set before the migration call, which is given no path itself.
  credentials::set_fallback_credential_path(*folder / std::string(credentials::kFallbackFileName));
  (void)credentials::migrate_fallback_credentials();
  return StepOutcome::Done;
}

// Its two parts weigh differently. A failed refresh of the entry is recorded and turns the outcome
// into Warned, yet the default thread is still started; failing to start that thread stops the
// program.
StepOutcome refresh_autostart(fw::App& app, const std::function<void()>& done) {
  StepOutcome outcome = StepOutcome::Done;
  if (auto refreshed = startup::ensure_startup_entry(); !refreshed) {
    warn_startup("startup_entry", "autostart entry could not be refreshed", "startup_entry_refresh",
                 refreshed.error());
    outcome = StepOutcome::Warned;
  }
  // Decided before the thread starts and handed over as a plain bool, so the thread does not have
  // to judge it later.
  const bool existing = startup::existing_install(
      system::folders::app_folder(win32::KnownFolder::RoamingAppData, app.context().identifier));
  if (auto started = startup::start_autostart_default_thread(existing, done); !started)
    util::panic("the autostart default thread could not be started: " + started.error());
  return outcome;
}

StepOutcome register_default_shortcuts(fw::App& app, const SetupSlots& slots) {
  if (!slots.register_shortcuts) return StepOutcome::Skipped;
  auto registered = slots.register_shortcuts(app, kCaptureShortcut, kResumeShortcut, kBlankChatShortcut);
  if (!registered) {
    warn_shortcuts(kShortcutFailure + registered.error());
    return StepOutcome::Warned;
  }
  // A true flag means that this shortcut could not be registered, so one is enough: false, true,
  // false still ends as Warned, while the other two shortcuts count as registered.
  if (registered->capture || registered->resume || registered->blank) {
    warn_shortcuts(kShortcutsOccupied);
    return StepOutcome::Warned;
  }
  return StepOutcome::Done;
}

}  // namespace

// Binds the slots to the program's real input services. Callers of setup_app may pass other slots
// or leave some empty, and setup_app treats an empty one as a skipped step.
SetupSlots program_setup_slots() {
  SetupSlots slots;
  slots.start_foreground_tracking = [](fw::App&) { return input::start_foreground_tracking(); };
  slots.start_keyboard_hook = input::start_keyboard_hook;
  slots.register_shortcuts = [](fw::App& app, std::string_view capture, std::string_view resume,
                                std::string_view blank) -> util::Result<ShortcutRegistration> {
    auto failures = RUVA_TRY(input::register_shortcuts(
        app, {std::string(capture), std::string(resume), std::string(blank)}, program_shortcut_services()));
    // The flags follow the order in which the shortcuts were handed over: capture, resume, blank.
    return ShortcutRegistration{failures[0], failures[1], failures[2]};
  };
  return slots;
}

// Brings the settings file over from the earlier identifier's folder, without touching a current
// file that is already there. It reports nothing: each failure simply ends it, and the setup goes
// on.
void copy_legacy_settings(std::string_view identifier, std::string_view legacy_identifier) {
  auto appdata = startup::environment_text(u"APPDATA");
  if (!appdata) return;
  const std::filesystem::path root(*appdata);
  const auto earlier = root / legacy_identifier / "settings.json";
  const auto current = root / identifier / "settings.json";
  std::error_code ec;
  (void)std::filesystem::symlink_status(earlier, ec);
  if (ec) return;
  (void)std::filesystem::symlink_status(current, ec);
  // The test is reversed here: no error means that something already has the current name.
  // symlink_status examines a link itself, so even a link whose target is gone counts and blocks
  // the copy.
  if (!ec) return;
  // copy_file does not create folders, so the new identifier's folder must exist first.
  std::filesystem::create_directories(current.parent_path(), ec);
  if (ec) return;
  // Copying fails rather than overwrite a file that appeared meanwhile.
  std::filesystem::copy_file(earlier, current, std::filesystem::copy_options::none, ec);
}

// Three steps can make this return an error: the lifecycle worker, the session database and the
// service address. Each logs Failed before returning, so that entry is the last in the log and no
// later step has run.
util::Result<void> setup_app(fw::App& app, const SetupOptions& options) {
  StepLog log(options.log);
  const SetupSlots& slots = options.slots;
  const std::string identifier = app.context().identifier;

  start_diagnostics(app, log);

  // Must precede the handling of launch arguments below, since this worker is the one thread that
  // builds and shows windows.
  if (auto started = start_window_lifecycle_worker(app, capture::native_capture_flow); !started) {
    log.add("lifecycle_worker", StepOutcome::Failed);
    return started;
  }
  log.add("lifecycle_worker", StepOutcome::Done);

  // Precedes the scheme registration and the autostart refresh, which deal with some of the same
  // entries. It answers nothing, so Done says only that it ran.
  repair_registry_entries();
  log.add("registry_repair", StepOutcome::Done);

  // Tracking is optional: a failure is recorded as a warning and the start continues.
  if (!slots.start_foreground_tracking) {
    log.add("foreground_tracking", StepOutcome::Skipped);
  } else if (auto tracking = slots.start_foreground_tracking(app); !tracking) {
    warn_startup("foreground_tracking", "current external window tracking is unavailable", "foreground_tracking_init",
                 tracking.error());
    log.add("foreground_tracking", StepOutcome::Warned);
  } else {
    log.add("foreground_tracking", StepOutcome::Done);
  }

  if (auto opened = sessions::open_session_db(app); !opened) {
    log.add("session_database", StepOutcome::Failed);
    return opened;
  }
  log.add("session_database", StepOutcome::Done);

  start_deep_link_handling(app);
  register_url_scheme(identifier);
  log.add("deep_links", StepOutcome::Done);

  // A supplied function replaces the built-in address, but either one must pass the same
  // validation.
  const std::string base_url =
      options.service_base_url ? options.service_base_url() : credentials::service_base_url();
  if (auto valid = credentials::validate_base_url(base_url); !valid) {
    log.add("service_base_url", StepOutcome::Failed);
    return util::fail(valid.error());
  }
  log.add("service_base_url", StepOutcome::Done);

  copy_legacy_settings(identifier, startup::kLegacyAppIdentifier);
  log.add("legacy_settings", StepOutcome::Done);

  log.add("credential_fallback", migrate_credential_fallback_file(app));

  const auto args = arguments_of(app);
  // The flag must match exactly but may stand anywhere after the program path. Everything above
  // has already run by now, so such a start still repairs the registry and copies old settings.
  // Success is returned after the exit call, so the setup does not count as failed.
  if (std::ranges::find(args, "--quit") != args.end()) {
    log.add("quit_flag", StepOutcome::Done);
    app.exit(0);
    return {};
  }
  log.add("quit_flag", StepOutcome::Skipped);

  log.add("autostart", refresh_autostart(app, options.autostart_done));

  // A hidden start leaves the launch arguments unhandled and only records that it happened.
  if (startup::has_hidden_flag(args)) {
    diagnostics::diagnostics_event(diagnostics::DiagnosticCategory::Startup, diagnostics::LogLevel::Info, "launch",
                                   "started in background without a window",
                                   diagnostics::fields::OperationTiming{"background_launch", 0,
                                                                        diagnostics::CallStatus::ok()});
  } else {
    // Takes the whole list with the program path first, unlike `args`, which leaves it out.
    handle_launch_args(app, app.launch_args());
  }
  log.add("launch_mode", StepOutcome::Done);

  // A tray icon that cannot be made records its own warning; the program goes on without it.
  create_tray_icon(app);
  log.add("tray_icon", StepOutcome::Done);

  if (!system::colors::start_system_colors_watchers(app)) util::panic("the colour watchers could not be started");
  log.add("colour_watchers", StepOutcome::Done);

  // An empty slot is skipped, but a filled one that fails stops the program, unlike foreground
  // tracking above.
  if (!slots.start_keyboard_hook) {
    log.add("keyboard_hook", StepOutcome::Skipped);
  } else {
    if (auto hooked = slots.start_keyboard_hook(app); !hooked)
      util::panic("the keyboard hook thread could not be started: " + hooked.error());
    log.add("keyboard_hook", StepOutcome::Done);
  }

  // This last step can only finish, skip or warn, so a setup that gets this far succeeds even when
  // no shortcut could be registered.
  log.add("default_shortcuts", register_default_shortcuts(app, slots));
  return {};
}

}  // namespace ruva::app
