/*
 * Writes a log record for each panic and routes uncaught exceptions into the same path. The
 * terminate handler turns the current exception into a message and calls util::report_panic, and
 * the installed hook then appends the record directly to the log file and runs the hook that was
 * there before. Neither step depends on the writer thread.
 */
#include "system/diagnostics/panic_hook.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <type_traits>

#include "system/diagnostics/log_file.hpp"
#include "util/thread.hpp"

namespace ruva::system::diagnostics {

namespace {

void write_panic_record(DiagnosticsLogger& logger, const util::PanicInfo& info) {
  std::string message = fmt::format("panicked at {}:{}:{}", info.file, info.line, info.column);
  if (info.message) message += ":\n" + *info.message;
  DiagnosticRecord record{format_rfc3339_utc(util::clock().wall_now()),
                          LogLevel::Error,
                          DiagnosticCategory::Panic,
                          "panic",
                          logger.app_version,
                          logger.platform,
                          logger.session_id,
                          std::move(message),
                          fields::PanicInfo{capture_backtrace()}};
  std::string json;
  if (!serialize_diagnostic_record(record, json)) return;
  json += '\n';
  // Only try the lock: a panic while it is held (here or on another thread) must not block.
  std::unique_lock lock(logger.log->lock, std::try_to_lock);
  (void)append_to_log(*logger.log, json);
}

std::terminate_handler previous_terminate = nullptr;

// The payload's text; nothing when the payload is not text.
std::optional<std::string> uncaught_message(std::exception_ptr error, bool& already_reported) {
  try {
    std::rethrow_exception(error);
  } catch (const util::PanicUnwind&) {
    already_reported = true;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text ? text : "";
  } catch (...) {
  }
  return std::nullopt;
}

[[noreturn]] void on_terminate() {
  // Guards against re-entry on one thread: if reporting itself ends in terminate, the second call
  // skips the report and goes straight to the previous handler.
  thread_local bool inside = false;
  // With no destructor to run, the flag stays usable even when terminate is called while the
  // thread is shutting down.
  static_assert(std::is_trivially_destructible_v<decltype(inside)>);
  if (!inside) {
    inside = true;
    bool already_reported = false;
    // This text stays when terminate runs without an exception, for example when a joinable
    // std::thread is destroyed.
    std::optional<std::string> message = "terminate called without an active exception";
    if (auto error = std::current_exception()) message = uncaught_message(error, already_reported);
    if (!already_reported) util::report_panic({message, "<unknown>", 0, 0, util::current_thread_name()});
  }
  if (previous_terminate) previous_terminate();
  std::abort();
}


}  // namespace

// `logger` must not be null, since the hook dereferences it without a check.
util::PanicHook make_panic_hook(std::shared_ptr<DiagnosticsLogger> logger, util::PanicHook previous) {
  return [logger = std::move(logger), previous = std::move(previous)](const util::PanicInfo& info) {
    try {
      write_panic_record(*logger, info);
    } catch (...) {
      // the hook never fails: the previous hook still runs
    }
    if (previous) previous(info);
  };
}

void install_panic_hook(std::shared_ptr<DiagnosticsLogger> logger) {
  static std::once_flag terminate_installed;
  auto previous = util::set_panic_hook(nullptr);
  util::set_panic_hook(make_panic_hook(std::move(logger), std::move(previous)));
  // Done once per process: a second set_terminate would return on_terminate itself, and the
  // handler would then call itself without end. The hook above has no such guard, so each further
  // install adds one more link, and one more record per panic.
  std::call_once(terminate_installed, [] { previous_terminate = std::set_terminate(on_terminate); });
}

}  // namespace ruva::system::diagnostics
