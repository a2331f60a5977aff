#pragma once
// The shared logger state, its writer hand-off and the log file operations.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "system/diagnostics/diagnostics.hpp"
#include "system/diagnostics/records.hpp"
#include "system/diagnostics/upload_filter.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/guarded.hpp"
#include "util/once_slot.hpp"

namespace ruva::fw {
class App;
}

namespace ruva::system::diagnostics {

struct LogFile;

// What producers send to the "diagnostics-writer" thread.
namespace writer_message {
struct Record {
  std::unique_ptr<DiagnosticRecord> record;
};
struct Flush {
  util::Sender<std::monostate> reply;  // acknowledged once the batch holding this request is written
};
}  // namespace writer_message
using WriterMessage = std::variant<writer_message::Record, writer_message::Flush>;

// The upload policy the server sends (the logger starts with this one).
struct ServerConfig {
  bool enabled = true;
  std::string level = "warn";
  std::vector<std::string> categories = default_upload_categories();
  std::uint64_t next_upload_after_s = 60;
};

// Today's upload volume, in memory only.
struct UploadQuota {
  std::string utc_date;  // "%Y-%m-%d", empty at start
  std::uint64_t bytes_today = 0;
};

struct DiagnosticsLogger {
  // A logger whose log file is at `log_path`, every switch at its initial value, no writer.
  explicit DiagnosticsLogger(std::filesystem::path log_path = {});
  // Ends and joins the writer thread. The program never releases its logger; tests do.
  ~DiagnosticsLogger();
  DiagnosticsLogger(const DiagnosticsLogger&) = delete;
  DiagnosticsLogger& operator=(const DiagnosticsLogger&) = delete;

  std::shared_ptr<LogFile> log;  // log_path, file_lock and log_size, shared with the writer thread
  std::string session_id;
  std::string app_version;
  std::string platform = "windows";
  std::string device_id;  // empty when it could not be obtained

  util::Guarded<ServerConfig> server_config;
  util::Guarded<std::optional<std::string>> endpoint;
  util::Guarded<UploadQuota> quota;
  util::Guarded<std::optional<util::Clock::Instant>> next_upload_at;
  // The writer's sending end; none when no writer thread runs (records are then appended in place).
  util::Guarded<std::optional<util::Sender<WriterMessage>>> writer_tx;
  std::thread writer_thread;  // kept for the life of the process, never joined there

  std::atomic<bool> enabled{false};        // the user's switch
  std::atomic<bool> server_enabled{true};  // the server's switch
  std::atomic<bool> trace_enabled{false};
  std::atomic<LogLevel> max_level{LogLevel::Warn};
};

using LoggerSlot = util::OnceSlot<std::shared_ptr<DiagnosticsLogger>>;
// The process-wide logger, read by diagnostics_event, the panic hook and the exit sequence.
LoggerSlot& logger_slot();

// Builds a logger whose log is "diagnostics.ndjson" in `log_folder` (created when missing) and
// starts its writer thread; without a thread, records are appended in place. Nothing when the
// folder cannot be created.
std::shared_ptr<DiagnosticsLogger> make_diagnostics_logger(const std::filesystem::path& log_folder,
                                                           std::string app_version, std::string device_id);
// The setup hook's first diagnostics step: the logger of the application's local data folder,
// put into logger_slot and the managed state; both stay empty when the folder fails.
void create_diagnostics_logger(fw::App& app);
// The logger in the application's managed state, if any.
std::shared_ptr<DiagnosticsLogger> diagnostics_state_get(fw::App& app);

// Whether a record of `level` passes the user's and the server's switches and the level.
bool passes_gate(const DiagnosticsLogger& logger, LogLevel level);

// Applies the gate and hands the record to the writer, or appends it itself when none runs.
void diagnostics_write_record(DiagnosticsLogger& logger, DiagnosticCategory category, LogLevel level,
                              std::string module, std::string message, DiagnosticFields fields);

// Asks the writer to write out what is queued and waits at most 2 s; at once without a writer.
// Never call it while holding the log's file lock: flush first, then lock.
void flush_diagnostics_writer(DiagnosticsLogger& logger);
// Flushes, then deletes the log file and sets its size to 0. A missing file is no failure.
util::Result<void> clear_diagnostics_log(DiagnosticsLogger& logger);

}  // namespace ruva::system::diagnostics
