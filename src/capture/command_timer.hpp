#pragma once
// Times one call of a context command and writes one "CommandTiming" diagnostics record for it.
#include <optional>
#include <string>

#include "util/clock.hpp"

namespace ruva::capture {

inline constexpr const char* kCommandTimerModule = "context";

// Started after the window gate; finished once when the call's result is known. A timer released
// unfinished (its call was abandoned) is finished then, without an error text.
class CommandTimer {
 public:
  explicit CommandTimer(std::string command);
  ~CommandTimer();
  CommandTimer(CommandTimer&& other) noexcept;
  CommandTimer& operator=(CommandTimer&&) = delete;
  CommandTimer(const CommandTimer&) = delete;
  CommandTimer& operator=(const CommandTimer&) = delete;

  const std::string& module() const { return module_; }
  const std::string& command() const { return command_; }
  bool finished() const { return finished_; }

 private:
  friend void finish_command_timer(CommandTimer& timer, std::optional<std::string> error);
  std::string module_ = kCommandTimerModule;
  std::string command_;
  util::Clock::Instant started_;
  bool finished_ = false;
};

CommandTimer start_command_timer(std::string command);
// Records the timer on its first finish: level debug with status ok, or level error with the
// error text as status. Later finishes do nothing.
void finish_command_timer(CommandTimer& timer, std::optional<std::string> error);
// The two forms that also release the timer.
void finish_command_timer_ok(CommandTimer timer);
void finish_command_timer_error(CommandTimer timer, std::string error);

}  // namespace ruva::capture
