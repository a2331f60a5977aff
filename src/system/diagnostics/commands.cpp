/*
 * Lets the pages switch and tune the running logger, add their own records, and read or export the
 * log. The command bodies fetch the logger from the application and fail with kLoggerMissing when
 * there is none; only the device id command works without it. The setters change the shared logger
 * in place, while reading and exporting both go through one helper that flushes and then reads the
 * file under its lock.
 */
#include "system/diagnostics/commands.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "system/diagnostics/device_id.hpp"
#include "system/diagnostics/log_file.hpp"
#include "system/diagnostics/upload_filter.hpp"
#include "system/folders/app_folders.hpp"
#include "util/file.hpp"
#include "util/json.hpp"
#include "util/utf.hpp"
#include "util/wtf8.hpp"

namespace ruva::system::diagnostics {

namespace fs = std::filesystem;

namespace {

// The lock is released on return, so callers format or write out their own copy of the lines
// without holding up the log file.
util::Result<std::vector<std::string>> read_lines_after_flush(DiagnosticsLogger& logger) {
  flush_diagnostics_writer(logger);  // flush first, then take the file lock
  std::lock_guard file_lock(logger.log->lock);
  return read_log_lines(logger.log->path);
}

std::string export_file_name(util::Clock::WallTime now) {
  // From the calendar fields of the UTC day: formatting the time point itself would use the local zone.
  using namespace std::chrono;
  // The time is split into a day and the seconds since its midnight. Fields are padded to a fixed
  // width, so 7:08:09 becomes "070809" and names sort by time.
  auto secs = floor<seconds>(now);
  auto day = floor<days>(secs);
  year_month_day date{day};
  hh_mm_ss time{secs - day};
  return fmt::format("ruva-di-diagnostik-{:04}{:02}{:02}-{:02}{:02}{:02}.ndjson", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

// ---- Command bodies ---------------------------------------------------------------------------

using core::CommandCall;
using core::CommandOutput;

// The shared pointer keeps the logger alive until the command body is done with it.
util::Result<std::shared_ptr<DiagnosticsLogger>> logger_of(CommandCall& call) {
  auto logger = diagnostics_state_get(call.app);
  if (!logger) return util::fail(kLoggerMissing);
  return logger;
}

const util::Json kNull = nullptr;

util::Result<CommandOutput> get_buffer(CommandCall& call) {
  auto logger = RUVA_TRY(logger_of(call));
  return util::Json(RUVA_TRY(diagnostics_buffer_text(*logger)));
}

util::Result<CommandOutput> export_log(CommandCall& call) {
  auto logger = RUVA_TRY(logger_of(call));
  auto downloads = RUVA_TRY(system::folders::known_folder(win32::KnownFolder::Downloads));
  return util::Json(util::path_shown(RUVA_TRY(export_diagnostics_log(*logger, downloads))));
}

util::Result<CommandOutput> set_enabled(CommandCall& call) {
  auto logger = RUVA_TRY(logger_of(call));
  bool enabled = call.arg(0).get<bool>();
  // The switch is set before the log is cleared. Turning diagnostics on leaves the existing log
  // alone.
  logger->enabled = enabled;
  if (!enabled) (void)clear_diagnostics_log(*logger);  // a failure to clear is ignored
  return kNull;
}

util::Result<CommandOutput> set_trace(CommandCall& call) {
  auto logger = RUVA_TRY(logger_of(call));
  logger->trace_enabled = call.arg(0).get<bool>();
  return kNull;
}

util::Result<CommandOutput> set_log_level(CommandCall& call) {
  auto text = call.arg(0).get<std::string>();
  // Checked before the logger is fetched, so an unknown level is reported as such even when there
  // is no logger.
  auto level = parse_log_level(text);
  if (!level) return util::fail("Unbekannte Log-Stufe: " + text);
  auto logger = RUVA_TRY(logger_of(call));
  logger->max_level = *level;
  return kNull;
}

util::Result<CommandOutput> set_endpoint(CommandCall& call) {
  auto logger = RUVA_TRY(logger_of(call));
  // White space around the address is dropped, and a text of nothing else removes the endpoint.
  auto trimmed = util::trim_whitespace(call.arg(0).get_ref<const std::string&>());
  // Stored as given; the upload accepts only https (http to the loopback host).
  set_diagnostics_endpoint_state(*logger, trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed));
  return kNull;
}

util::Result<CommandOutput> log_frontend(CommandCall& call) {
  auto logger = RUVA_TRY(logger_of(call));
  auto source = call.arg(0).get<std::string>();
  // The level has to be worked out first, because the source text is moved into the tag below.
  auto level = frontend_level(source);
  diagnostics_write_record(*logger, DiagnosticCategory::Frontend, level, "frontend", call.arg(1).get<std::string>(),
                           fields::SourceTag{std::move(source)});
  return kNull;
}

}  // namespace

util::Result<std::string> diagnostics_buffer_text(DiagnosticsLogger& logger) {
  auto lines = RUVA_TRY(read_lines_after_flush(logger));
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Written before each record but the first, so an empty log gives an empty text and nothing
    // follows the last record.
    if (i > 0) out += "\n---\n";
    // `json` keeps object keys sorted, so every level comes out in byte order.
    auto value = util::parse_json(lines[i], util::DuplicateKeys::Allow);
    // A line that does not parse is shown as it stands, so one damaged record does not fail the
    // whole answer. The replace handler keeps invalid UTF-8 inside a string from throwing during
    // the dump.
    out += value ? nlohmann::json(*value).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) : lines[i];
  }
  return out;
}

util::Result<fs::path> export_diagnostics_log(DiagnosticsLogger& logger, const fs::path& downloads) {
  auto path = downloads / export_file_name(util::clock().wall_now());
  auto lines = RUVA_TRY(read_lines_after_flush(logger));
  std::string content;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Lines are joined without a final newline; an empty log still produces a file, with no
    // content.
    if (i > 0) content += '\n';
    content += lines[i];
  }
  // The folder has to be there before the file is written. If either step fails, the caller gets
  // the error and no path.
  RUVA_TRY(create_folder(path.parent_path()));
  RUVA_TRY(write_diagnostics_export(path, content));
  return path;
}

util::Result<void> write_diagnostics_export(const fs::path& path, const std::string& content) {
  return write_file(path, content);
}

void set_diagnostics_endpoint_state(DiagnosticsLogger& logger, std::optional<std::string> endpoint) {
  // When the lock yields nothing, the previous endpoint stays in place; an empty optional passed
  // in clears it.
  if (auto stored = logger.endpoint.lock()) **stored = std::move(endpoint);
}

LogLevel frontend_level(const std::string& source) {
  // The comparison is exact, so "Error" with a capital falls through to Debug.
  if (source == "error") return LogLevel::Error;
  if (source == "warn") return LogLevel::Warn;
  if (source == "info") return LogLevel::Info;
  return LogLevel::Debug;
}

// The installation's id for the pages; every call reads "device.id" again.
util::Result<core::CommandOutput> get_device_id(core::CommandCall& call) {
  return util::Json(RUVA_TRY(load_or_create_device_id(call.app)));
}

void register_diagnostics_commands(core::CommandTable& table) {
  table.define("get_device_id", get_device_id);
  table.define("diagnostics_get_buffer", get_buffer);
  table.define("diagnostics_export", export_log);
  table.define("diagnostics_set_enabled", set_enabled);
  table.define("diagnostics_set_trace", set_trace);
  table.define("diagnostics_set_log_level", set_log_level);
  table.define("diagnostics_set_endpoint", set_endpoint);
  table.define("diagnostics_log_frontend", log_frontend);
}

}  // namespace ruva::system::diagnostics
