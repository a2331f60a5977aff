#pragma once
// The shared logger state and the one logging call every subsystem uses.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "system/diagnostics/records.hpp"
#include "util/channel.hpp"
#include "util/guarded.hpp"
#include "util/once_slot.hpp"

namespace diagnostics {

namespace writer_message {
struct Record {
  std::unique_ptr<DiagnosticRecord> record;
};
struct Flush {
  util::Sender<std::monostate> reply;
};
}  // namespace writer_message
using WriterMessage = std::variant<writer_message::Record, writer_message::Flush>;

struct DiagnosticsLogger {
  std::string app_version;
  std::string platform = "windows";
  std::string session_id;
  util::Guarded<std::optional<util::Sender<WriterMessage>>> writer_tx;
  std::atomic<bool> enabled{false};
  std::atomic<bool> server_enabled{true};
  std::atomic<bool> trace_enabled{false};
  std::atomic<LogLevel> max_level{LogLevel::Warn};
};

using LoggerSlot = util::OnceSlot<std::shared_ptr<DiagnosticsLogger>>;
LoggerSlot& logger_slot();

// Whether a record of `level` passes the user's and the server's switches and the level.
bool passes_gate(const DiagnosticsLogger& logger, LogLevel level);

// Logs through the process-wide logger; does nothing before it exists.
void diagnostics_event(DiagnosticCategory category, LogLevel level, std::string module, std::string message,
                       DiagnosticFields fields);
void diagnostics_write_record(DiagnosticsLogger& logger, DiagnosticCategory category, LogLevel level,
                              std::string module, std::string message, DiagnosticFields fields);

// Asks the writer to write out what is queued and waits at most 2 s; at once without a writer.
void flush_diagnostics_writer(DiagnosticsLogger& logger);

}  // namespace diagnostics
