#pragma once
// The setup hook's diagnostics step.
#include <functional>
#include <memory>

#include "system/diagnostics/logger.hpp"

namespace ruva::fw {
class App;
}

namespace ruva::system::diagnostics {

// When this build was configured, as RFC 3339 UTC.
extern const char kBuildDate[];

// Creates the logger; when there is one, installs the panic hook, runs `start_threads` with it
// and writes the "app started" record (through the gate, so it is dropped while diagnostics are
// off). Without a logger (its folder failed) diagnostics stay off for the run, without a record.
void setup_diagnostics(fw::App& app,
                       const std::function<void(const std::shared_ptr<DiagnosticsLogger>&)>& start_threads = {});

// The fields of the "app started" record.
fields::AppStarted app_started_fields(const DiagnosticsLogger& logger);

}  // namespace ruva::system::diagnostics
