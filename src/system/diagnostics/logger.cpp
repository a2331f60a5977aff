/*
 * Builds the process-wide logger and takes each log call from the level gate to the log file. A
 * call that passes the gate becomes a record, which goes through a channel to the writer thread;
 * if that thread could not be started, the calling thread serializes and appends it. The guarded
 * sender `writer_tx` decides between the two paths, and its lock is taken before the file lock.
 * Flushing sends a request down the same channel and waits for the reply, and clearing relies on
 * that before it deletes the file.
 */
#include "system/diagnostics/logger.hpp"

#include <system_error>

#include "fw/core/app.hpp"
#include "system/diagnostics/device_id.hpp"
#include "system/diagnostics/log_file.hpp"
#include "system/diagnostics/writer.hpp"
#include "system/folders/app_folders.hpp"
#include "util/random.hpp"

namespace ruva::system::diagnostics {

namespace fs = std::filesystem;

DiagnosticsLogger::DiagnosticsLogger(fs::path log_path) : log(std::make_shared<LogFile>(std::move(log_path))) {}

DiagnosticsLogger::~DiagnosticsLogger() {
  // The logger's sending end goes before the join, since a join with the channel still open could
  // wait forever. The guard lives only for this statement, so its lock is free again by then.
  if (auto tx = writer_tx.lock()) (**tx).reset();
  if (writer_thread.joinable()) writer_thread.join();
}

LoggerSlot& logger_slot() {
  static LoggerSlot slot;
  return slot;
}

std::shared_ptr<DiagnosticsLogger> make_diagnostics_logger(const fs::path& log_folder, std::string app_version,
                                                           std::string device_id) {
  if (log_folder.empty() || !create_folder(log_folder)) return nullptr;
  auto logger = std::make_shared<DiagnosticsLogger>(log_folder / "diagnostics.ndjson");
  logger->session_id = util::random_hex(16).value_or(std::string(32, '0'));
  logger->app_version = std::move(app_version);
  logger->device_id = std::move(device_id);

  std::error_code ec;
  // Read before the writer starts, because the thread shares this LogFile and adds to the count.
  // An error, such as a missing file, counts as 0.
  auto size = fs::file_size(logger->log->path, ec);
  logger->log->size = ec ? 0 : size;

  auto [tx, rx] = util::channel<WriterMessage>();
  // The sender is stored only once the thread runs. Otherwise `writer_tx` stays empty, which is
  // what selects appending in place.
  if (auto thread = start_log_writer(std::move(rx), logger->log)) {
    **logger->writer_tx.lock() = std::move(tx);
    logger->writer_thread = std::move(*thread);
  }
  return logger;
}

void create_diagnostics_logger(fw::App& app) {
  auto folder = system::folders::app_folder(win32::KnownFolder::LocalAppData, app.context().identifier);
  if (!folder) return;
  auto device_id = load_or_create_device_id(app);
  auto logger = make_diagnostics_logger(*folder, app.context().version, device_id.value_or(""));
  if (!logger) return;
  // The slot gets its own shared pointer first, because the next line moves `logger` away.
  logger_slot().init(logger);
  app.manage(std::move(logger));
}

std::shared_ptr<DiagnosticsLogger> diagnostics_state_get(fw::App& app) { return app.state<DiagnosticsLogger>(); }

bool passes_gate(const DiagnosticsLogger& logger, LogLevel level) {
  if (!logger.enabled.load() || !logger.server_enabled.load()) return false;
  // Trace has its own switch and ignores `max_level`.
  if (level == LogLevel::Trace) return logger.trace_enabled.load();
  // Relies on the levels being numbered from the most severe upwards: with a maximum of Warn,
  // Error and Warn pass and Info does not.
  return static_cast<int>(level) <= static_cast<int>(logger.max_level.load());
}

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
  // Checked again because a switch may have been turned off while the record was being built.
  if (!logger.enabled.load() || !logger.server_enabled.load()) return;
  auto tx = logger.writer_tx.lock();
  if (!tx) return;
  if (auto& sender = **tx) {
    (void)sender->send(writer_message::Record{std::move(record)});  // a writer that ended drops it
    return;
  }
  // No writer thread: append in place, still holding the sender's lock so appends stay in order.
  std::lock_guard file_lock(logger.log->lock);
  std::string json;
  json.reserve(128);
  if (!serialize_diagnostic_record(*record, json)) return;
  json += '\n';
  (void)append_to_log(*logger.log, json);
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

util::Result<void> clear_diagnostics_log(DiagnosticsLogger& logger) {
  // Records queued so far are written first and then deleted with the file, instead of turning up
  // in the new one. Flushing under the file lock would keep the writer from appending, and the
  // wait would run into its time limit.
  flush_diagnostics_writer(logger);
  std::lock_guard file_lock(logger.log->lock);
  return delete_log_file(*logger.log);
}

}  // namespace ruva::system::diagnostics
