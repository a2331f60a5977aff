/*
 * Brings diagnostics up in one pass: the logger is created in the app and fetched back, handed to
 * the panic hook and to the caller's threads, and only then used for the start record. When the
 * fetch yields nothing, none of the later steps run.
 */
#include "system/diagnostics/setup.hpp"

#include <cstdlib>

#include "fw/core/app.hpp"
#include "system/diagnostics/panic_hook.hpp"
#include "util/well_formed.hpp"

namespace ruva::system::diagnostics {

namespace {
// A variable's value when it is set and Unicode (a lone half read as U+FFFD).
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return util::read_utf8_text(value);
}
}  // namespace

fields::AppStarted app_started_fields(const DiagnosticsLogger& logger) {
  // Screens and platform facts are not named here, so both start empty; the session type and
  // language stay absent when their variable is not set.
  return fields::AppStarted{.app_version = logger.app_version,
                            .build_date = kBuildDate,
                            .os = "windows",
                            .arch = "x86_64",
                            .session_type = env_text("XDG_SESSION_TYPE"),
                            .language = env_text("LANG")};
}

void setup_diagnostics(fw::App& app,
                       const std::function<void(const std::shared_ptr<DiagnosticsLogger>&)>& start_threads) {
  create_diagnostics_logger(app);
  auto logger = diagnostics_state_get(app);
  if (!logger) return;
  install_panic_hook(logger);
  if (start_threads) start_threads(logger);
  diagnostics_write_record(*logger, DiagnosticCategory::Startup, LogLevel::Info, "diagnostics", "app started",
                           app_started_fields(*logger));
}

}  // namespace ruva::system::diagnostics
