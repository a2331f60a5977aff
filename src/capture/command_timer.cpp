/*
 * Measures one command from the timer's construction to its first finish and writes a single
 * diagnostics record. The finished flag carries that guarantee through explicit finishes, moves
 * and destruction, so a timer may be passed by value or simply dropped.
 */
#include "capture/command_timer.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "system/diagnostics/diagnostics.hpp"

namespace ruva::capture {

namespace diagnostics = system::diagnostics;

namespace {
// Rounds down and saturates instead of wrapping. 1.2345678 s splits into 1 s and 234,567,800 ns,
// giving 1000 + 234 = 1234; zero or negative spans give 0.
std::uint64_t whole_milliseconds(util::Clock::Duration elapsed) {
  if (elapsed <= util::Clock::Duration::zero()) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds).count();
  const auto whole_seconds = static_cast<std::uint64_t>(seconds.count());
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (whole_seconds > kMax / 1000) return kMax;
  const std::uint64_t millis = whole_seconds * 1000;
  const auto rest = static_cast<std::uint64_t>(nanos / 1'000'000);
  return millis > kMax - rest ? kMax : millis + rest;
}
}  // namespace

CommandTimer::CommandTimer(std::string command) : command_(std::move(command)), started_(util::clock().now()) {}

// The source is marked finished, so its destructor writes no second record.
CommandTimer::CommandTimer(CommandTimer&& other) noexcept
    : module_(std::move(other.module_)),
      command_(std::move(other.command_)),
      started_(other.started_),
      finished_(std::exchange(other.finished_, true)) {}

// Leaving a scope early still produces a record, at debug level with status ok.
CommandTimer::~CommandTimer() { finish_command_timer(*this, std::nullopt); }

CommandTimer start_command_timer(std::string command) { return CommandTimer(std::move(command)); }

void finish_command_timer(CommandTimer& timer, std::optional<std::string> error) {
  if (timer.finished_) return;
  // Set before the record is written, so no later finish can write another.
  timer.finished_ = true;
  const auto level = error ? diagnostics::LogLevel::Error : diagnostics::LogLevel::Debug;
  auto status = error ? diagnostics::CallStatus::failed(std::move(*error)) : diagnostics::CallStatus::ok();
  diagnostics::diagnostics_event(
      diagnostics::DiagnosticCategory::Command, level, timer.module_, timer.command_,
      diagnostics::fields::CommandTiming{timer.command_, whole_milliseconds(util::clock().now() - timer.started_),
                                         std::move(status)});
}

// The by-value timer is destroyed on return, by then already finished.
void finish_command_timer_ok(CommandTimer timer) { finish_command_timer(timer, std::nullopt); }

void finish_command_timer_error(CommandTimer timer, std::string error) {
  finish_command_timer(timer, std::move(error));
}

}  // namespace ruva::capture
