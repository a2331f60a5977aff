#pragma once
// The setup hook's diagnostics step.
#include "system/diagnostics/logger.hpp"

namespace ruva::fw {
class App;
}

namespace ruva::system::diagnostics {

inline constexpr const char* kBuildDate = "2026-10-03T08:50:01Z";

// Creates the logger; when there is one, installs the panic hook and writes the "app started"
// record (through the gate, so it is dropped while diagnostics are off). Without a logger (its
// folder failed) diagnostics stay off for the run, without a record.
void setup_diagnostics(fw::App& app);

// The fields of the "app started" record.
fields::AppStarted app_started_fields(const DiagnosticsLogger& logger);

}  // namespace ruva::system::diagnostics
