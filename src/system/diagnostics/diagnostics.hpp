#pragma once
// What other subsystems include to log: the levels, categories and field sets, and the one
// logging call. The logger, its writer and the log file stay behind this face.
#include <string>

#include "system/diagnostics/records.hpp"

namespace ruva::system::diagnostics {

// Logs through the process-wide logger; does nothing before it exists. Never blocks on the file.
void diagnostics_event(DiagnosticCategory category, LogLevel level, std::string module, std::string message,
                       DiagnosticFields fields);

}  // namespace ruva::system::diagnostics
