// The cost of one diagnostics_event call with diagnostics off and on, and how many records per
// second the writer thread appends when it is kept busy.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "system/diagnostics/log_file.hpp"
#include "system/diagnostics/logger.hpp"

using namespace ruva;

namespace {

using namespace ruva::system::diagnostics;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void log_one(int i) {
  diagnostics_event(DiagnosticCategory::Command, LogLevel::Warn, "context", "detect_context",
                    fields::CommandTiming{"detect_context", static_cast<std::uint64_t>(i), CallStatus::ok()});
}

// Waits, without the 2 s bound of flush_diagnostics_writer, until the writer has written
// everything sent before.
void wait_for_writer(DiagnosticsLogger& logger) {
  auto sender = **logger.writer_tx.lock();
  auto [reply_tx, reply_rx] = util::channel<std::monostate>();
  sender->send(writer_message::Flush{std::move(reply_tx)});
  (void)reply_rx.recv();
}

// The median over `rounds` of the nanoseconds per call of `calls` calls; the writer catches up
// between rounds, so a round measures the caller, not a queue growing without end.
double median_ns_per_call(DiagnosticsLogger& logger, int rounds, int calls) {
  std::vector<double> results;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) log_one(i);
    results.push_back(seconds_since(start) * 1e9 / calls);
    wait_for_writer(logger);
  }
  std::sort(results.begin(), results.end());
  return results[results.size() / 2];
}

// Records per second from the first send until the writer has appended the last one.
double writer_records_per_second(DiagnosticsLogger& logger, int records) {
  auto start = Clock::now();
  for (int i = 0; i < records; ++i) log_one(i);
  wait_for_writer(logger);
  return records / seconds_since(start);
}

}  // namespace

int main() {
  auto folder = std::filesystem::temp_directory_path() / fmt::format("ruva-bench-diagnostics-{}", ::getpid());
  {
    auto logger = make_diagnostics_logger(folder, "bench", "");
    if (!logger) {
      fmt::print(stderr, "cannot create the log folder {}\n", folder.string());
      return 1;
    }
    logger_slot().init(logger);

    fmt::print("diagnostics_event_off: {:.1f} ns\n", median_ns_per_call(*logger, 5, 1'000'000));

    logger->enabled = true;
    fmt::print("diagnostics_event_on: {:.1f} ns\n", median_ns_per_call(*logger, 9, 20'000));

    clear_diagnostics_log(*logger);
    fmt::print("writer_append_below_20mib: {:.0f} records/s\n", writer_records_per_second(*logger, 50'000));
    // Past 20 MiB every batch that crosses the limit also prunes the file back to 16 MiB.
    fmt::print("writer_sustained_with_pruning: {:.0f} records/s\n", writer_records_per_second(*logger, 400'000));
    fmt::print("log_size_after_run: {:.1f} MiB\n", logger->log->size.load() / 1048576.0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
