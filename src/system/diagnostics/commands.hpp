#pragma once
// The pages' diagnostics commands: switches, level, endpoint, their own records, and reading
// and exporting the log.
#include <filesystem>
#include <optional>
#include <string>

#include "core/command_table.hpp"
#include "system/diagnostics/logger.hpp"

namespace ruva::system::diagnostics {

inline constexpr const char* kLoggerMissing = "Diagnose-Log ist nicht initialisiert.";

void register_diagnostics_commands(core::CommandTable& table);

// Every record of the log pretty-printed, separated by a line "---" (what diagnostics_get_buffer answers).
util::Result<std::string> diagnostics_buffer_text(DiagnosticsLogger& logger);
// Writes the log's lines to "ruva-di-diagnostik-<UTC %Y%m%d-%H%M%S>.ndjson" in `downloads`; answers the path.
util::Result<std::filesystem::path> export_diagnostics_log(DiagnosticsLogger& logger,
                                                           const std::filesystem::path& downloads);
util::Result<void> write_diagnostics_export(const std::filesystem::path& path, const std::string& content);
void set_diagnostics_endpoint_state(DiagnosticsLogger& logger, std::optional<std::string> endpoint);
// The level of a page's record: "error", "warn" and "info" as such, any other source debug.
LogLevel frontend_level(const std::string& source);

}  // namespace ruva::system::diagnostics
