#pragma once
// One hidden PowerShell process for the whole run, fed scripts on its standard input; each
// answer ends at an end-marker line. Starting PowerShell costs far more than a shortcut may
// wait, so it is started once (warmed up shortly after start-up) and kept.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/guarded.hpp"
#include "util/result.hpp"
#include "win32/process_spawn.hpp"

namespace ruva::capture {

inline constexpr std::string_view kPowerShellEndMarker = "<<<PM_END>>>";
inline constexpr std::string_view kPowerShellWarmUpScript = "$null = 1";
inline constexpr std::size_t kPowerShellOutputBuffer = 8192;

inline constexpr const char* kShellLockPoisoned = "Shell-Lock vergiftet";
inline constexpr const char* kPowerShellNotStarted = "PowerShell could not be started: ";
inline constexpr const char* kPowerShellNoStdin = "kein stdin";
inline constexpr const char* kPowerShellNoStdout = "kein stdout";
inline constexpr const char* kPowerShellEnded = "PowerShell-Prozess beendet.";
inline constexpr const char* kPowerShellInvalidUtf8 = "stream did not contain valid UTF-8";

// The reading end of PowerShell's output, read line by line through a fixed buffer.
class PowerShellOutputReader {
 public:
  explicit PowerShellOutputReader(win32::HANDLE pipe) : pipe_(pipe) {}

  // The next line through its LF (or to the end of the stream); nothing at the end of the
  // stream; a read error's system text.
  util::Result<std::optional<std::string>> read_line();
  win32::HANDLE pipe() const { return pipe_; }

 private:
  win32::HANDLE pipe_;
  std::array<char, kPowerShellOutputBuffer> buffer_{};
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
};

// The running process and its pipes; its handles are closed when it goes (the process itself
// is never ended by the program).
class PowerShellWorker {
 public:
  PowerShellWorker(win32::ChildProcess process, win32::HANDLE input, win32::HANDLE output)
      : process_(process), input_(input), output_(output) {}
  PowerShellWorker(PowerShellWorker&& other) noexcept;
  PowerShellWorker& operator=(PowerShellWorker&&) = delete;
  PowerShellWorker(const PowerShellWorker&) = delete;
  ~PowerShellWorker();

  win32::DWORD process_id() const { return process_.process_id; }
  win32::HANDLE input() const { return input_; }
  PowerShellOutputReader& output() { return output_; }

 private:
  win32::ChildProcess process_;
  win32::HANDLE input_;
  PowerShellOutputReader output_;
};

using PowerShellWorkerSlot = util::Guarded<std::optional<PowerShellWorker>>;

// The process-wide slot, empty until the first request; never destroyed.
PowerShellWorkerSlot& powershell_worker_slot();

// Runs `script` in the slot's PowerShell (starting one when the slot is empty) and answers what
// it printed before the end marker: the lines as read, line ends included. Calls are serialised
// by the slot's lock, held for the whole request.
util::Result<std::string> run_powershell_script(std::string_view script);
util::Result<std::string> run_powershell_script(PowerShellWorkerSlot& slot, std::string_view script);

// Prints the full path of each item selected in the foreground Explorer window, one per line.
extern const std::string_view explorer_selection_script;

// Starts PowerShell ahead of the first query; the answer does not matter.
void warm_up_powershell();
// The warm-up thread's body: 750 ms on util::clock(), then the warm-up.
void powershell_warm_up_thread_main();
// Once per process: a thread that waits 750 ms, then warms PowerShell up. When the thread
// cannot start, the warm-up is skipped.
void start_powershell_warm_up();

}  // namespace ruva::capture
