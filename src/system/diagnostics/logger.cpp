#include "system/diagnostics/logger.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

#include "util/clock.hpp"

namespace diagnostics {

LoggerSlot& logger_slot() {
  static LoggerSlot slot;
  return slot;
}

bool passes_gate(const DiagnosticsLogger& logger, LogLevel level) {
  if (!logger.enabled.load() || !logger.server_enabled.load()) return false;
  if (level == LogLevel::Trace) return logger.trace_enabled.load();
  return static_cast<int>(level) <= static_cast<int>(logger.max_level.load());
}

namespace {
std::string format_rfc3339_utc(util::Clock::WallTime t) {
  auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(t);
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(ms);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03d}Z", secs, (ms - secs).count());
}
}  // namespace

void diagnostics_event(DiagnosticCategory category, LogLevel level, std::string module, std::string message,
                       DiagnosticFields fields) {
  auto* slot = logger_slot().get();
  if (!slot || !*slot) return;
  diagnostics_write_record(**slot, category, level, std::move(module), std::move(message), std::move(fields));
}

void diagnostics_write_record(DiagnosticsLogger& logger, DiagnosticCategory category, LogLevel level,
                              std::string module, std::string message, DiagnosticFields fields) {
  if (!passes_gate(logger, level)) return;
  auto record = std::make_unique<DiagnosticRecord>(DiagnosticRecord{
      format_rfc3339_utc(util::clock().wall_now()), level, category, std::move(module), logger.app_version,
      logger.platform, logger.session_id, std::move(message), std::move(fields)});
  if (!logger.enabled.load() || !logger.server_enabled.load()) return;
  auto tx = logger.writer_tx.lock();
  if (!tx || !**tx) return;
  (void)(**tx)->send(writer_message::Record{std::move(record)});
}

void flush_diagnostics_writer(DiagnosticsLogger& logger) {
  std::optional<util::Sender<WriterMessage>> sender;
  {
    auto tx = logger.writer_tx.lock();
    if (!tx || !**tx) return;
    sender = **tx;  // a second handle, so no lock is held while waiting
  }
  auto [reply_tx, reply_rx] = util::channel<std::monostate>();
  if (!sender->send(writer_message::Flush{std::move(reply_tx)})) return;
  (void)reply_rx.recv_timeout(std::chrono::seconds(2));
}

}  // namespace diagnostics
