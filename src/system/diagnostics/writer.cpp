/*
 * Drains the logger's channel on one thread and writes to the log file in batches. Each round
 * waits for one message, takes whatever else is queued, appends all records with one write, prunes
 * if the file has grown too large, and only then answers the flush requests. The file's lock is
 * taken separately for each append and each prune, so it is free while the thread waits.
 */
#include "system/diagnostics/writer.hpp"

#include <system_error>
#include <vector>

#include "util/thread.hpp"

namespace ruva::system::diagnostics {

namespace {

class LogWriter {
 public:
  // Counting the interval from construction makes the first routine prune due an hour after the
  // start; prune_at_start covers the time before.
  explicit LogWriter(LogFile& log) : log_(log), last_prune_(util::clock().now()) {}

  void run(util::Receiver<WriterMessage>& messages) {
    prune_at_start();
    for (;;) {
      // The wait is bounded so that the routine prune also happens while nothing is logged.
      auto first = messages.recv_timeout(kWriterIdleWait);
      if (auto* error = std::get_if<util::RecvError>(&first)) {
        if (*error == util::RecvError::Disconnected) return;
        prune_when_due();
        continue;
      }
      std::vector<std::unique_ptr<DiagnosticRecord>> records;
      std::vector<util::Sender<std::monostate>> flushes;
      // Splits the round into records and flush replies. A flush is answered after the whole
      // round, so records queued ahead of it have been handled by then.
      auto sort = [&](WriterMessage&& message) {
        if (auto* record = std::get_if<writer_message::Record>(&message)) records.push_back(std::move(record->record));
        else flushes.push_back(std::move(std::get<writer_message::Flush>(message).reply));
      };
      sort(std::move(std::get<WriterMessage>(first)));
      while (auto more = messages.try_recv()) sort(std::move(*more));

      if (!records.empty()) {
        append(records);
        if (log_.size > kLogPruneAbove) prune(kLogSizeTarget);
      }
      // Must stay behind the append, or a requester would be told its records were handled before
      // the write was tried.
      for (auto& reply : flushes) reply.send({});  // a requester that stopped waiting is ignored
      prune_when_due();
    }
  }

 private:
  void prune_at_start() {
    std::uint64_t size = log_.size;
    if (size == 0) return;
    std::lock_guard lock(log_.lock);
    prune_diagnostics_log(log_, size > kLogPruneAbove ? kLogSizeTarget : kLogRoutineLimit);
  }

  void prune_when_due() {
    if (util::clock().now() - last_prune_ >= kRoutinePruneInterval) prune(kLogRoutineLimit);
  }

  // Takes the lock itself. A prune for size also restarts the routine interval.
  void prune(std::uint64_t limit) {
    std::lock_guard lock(log_.lock);
    prune_diagnostics_log(log_, limit);
    last_prune_ = util::clock().now();
  }

  void append(const std::vector<std::unique_ptr<DiagnosticRecord>>& records) {
    std::string batch;
    batch.reserve(records.size() * 256);
    // Serialising happens before the lock is taken, so the lock is held just for the write.
    for (const auto& record : records) {
      if (serialize_diagnostic_record(*record, batch)) batch += '\n';  // a failed one is skipped
    }
    if (batch.empty()) return;
    std::lock_guard lock(log_.lock);
    (void)append_to_log(log_, batch);  // a failed write loses the batch
  }

  LogFile& log_;
  util::Clock::Instant last_prune_;
};

}  // namespace

void log_writer_loop(util::Receiver<WriterMessage>& messages, LogFile& log) { LogWriter(log).run(messages); }

std::optional<std::thread> start_log_writer(util::Receiver<WriterMessage> messages, std::shared_ptr<LogFile> log) {
  try {
    // The lambda's captures are const, and the shared pointer still gives the loop a mutable
    // receiver. Capturing `log` keeps the file object alive as long as the thread's function.
    return util::spawn_thread("diagnostics-writer", [messages = std::make_shared<util::Receiver<WriterMessage>>(
                                                         std::move(messages)),
                                                     log = std::move(log)] { log_writer_loop(*messages, *log); });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace ruva::system::diagnostics
