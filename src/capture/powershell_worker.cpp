/*
 * Keeps one PowerShell process alive and runs scripts in it over its standard input and output.
 * The slot holds the worker behind a lock: the first request starts it, and a failed write, a
 * failed read or an early end of the output empties the slot so that the next request starts
 * another. A request writes the script, then a statement printing the end marker, and reads lines
 * until that marker comes back. Lines left unread would land in the next answer, which is why a
 * request either reaches the marker or drops the worker. The warm-up is an ordinary request made
 * from a detached thread.
 */
#include "capture/powershell_worker.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "util/clock.hpp"
#include "util/thread.hpp"
#include "util/utf.hpp"
#include "win32/thread.hpp"

namespace ruva::capture {

namespace {

constexpr std::chrono::milliseconds kWarmUpDelay{750};

// Call it directly after the failing call, as a later system call may overwrite the thread's last
// error.
std::string last_error_text() { return win32::os_error_text(win32::thread().GetLastError()); }

// Zero means no handle: it is skipped, and a closed handle is set to it, so closing twice does
// nothing.
void close_handle(win32::HANDLE& handle) {
  if (handle) win32::process_spawn().CloseHandle(handle);
  handle = 0;
}

// Started by its full path: a bare name would be searched for in the program's and the current
// folder first, where anyone could place a file of that name.
util::Result<PowerShellWorker> start_powershell() {
  std::u16string system_folder;
  if (win32::process_spawn().GetSystemDirectoryW(system_folder) == 0)
    return util::fail(kPowerShellNotStarted + last_error_text());
  std::u16string program = system_folder + u"\\WindowsPowerShell\\v1.0\\powershell.exe";
  // The quotes keep the path one argument even if it holds spaces; the lone dash after -Command
  // makes PowerShell read its commands from standard input.
  std::u16string command_line = u"\"" + program + u"\" -NoLogo -NoProfile -NonInteractive -Command -";
  win32::ChildProcess child;
  if (!win32::process_spawn().CreateProcessW(program, command_line, win32::kCREATE_NO_WINDOW,
                                             win32::ChildStdio{}, &child))
    return util::fail(kPowerShellNotStarted + last_error_text());
  // Both pipes are needed, so a child lacking either is given up and the handles that do exist are
  // closed. With both missing, the text names stdin.
  if (!child.input || !child.output) {
    const char* missing = child.input ? kPowerShellNoStdout : kPowerShellNoStdin;
    close_handle(child.input);
    close_handle(child.output);
    close_handle(child.process);
    close_handle(child.thread);
    return util::fail(missing);
  }
  return PowerShellWorker(child, child.input, child.output);
}

// WriteFile may take fewer bytes than offered, so the rest is offered again: if 60 of 100 bytes
// are written, the next round starts at byte 60.
util::Result<void> write_all(win32::HANDLE pipe, std::string_view bytes) {
  while (!bytes.empty()) {
    win32::DWORD written = 0;
    if (!win32::process_spawn().WriteFile(pipe, bytes.data(), static_cast<win32::DWORD>(bytes.size()), &written))
      return util::fail(last_error_text());
    bytes.remove_prefix(written);
  }
  return {};
}

// The line still carries its line end, hence the trim. Text in front of the marker prevents the
// match, so a script has to finish its own output with a line break.
bool is_end_marker(std::string_view line) { return util::trim_whitespace_end(line) == kPowerShellEndMarker; }

std::atomic<bool> warm_up_started{false};

}  // namespace

// ---- reader ----

util::Result<std::optional<std::string>> PowerShellOutputReader::read_line() {
  std::string line;
  for (;;) {
    // Refilled only when used up: bytes behind a returned line stay in the buffer for the next
    // call.
    if (position_ == filled_) {
      win32::DWORD read = 0;
      if (!win32::process_spawn().ReadFile(pipe_, buffer_.data(), static_cast<win32::DWORD>(buffer_.size()), &read)) {
        win32::DWORD code = win32::thread().GetLastError();
        // A pipe whose writer is gone is the end of the stream, not an error.
        if (code != win32::kERROR_BROKEN_PIPE) return util::fail(win32::os_error_text(code));
        read = 0;
      }
      if (read == 0) {
        // Text without a final LF is still handed out as the last line; the call after it reports
        // the end.
        if (line.empty()) return std::optional<std::string>();
        return std::optional(std::move(line));
      }
      position_ = 0;
      filled_ = read;
    }
    const char* start = buffer_.data() + position_;
    const char* end = buffer_.data() + filled_;
    // With "ab\ncd" in the buffer, this call returns "ab\n" and leaves position_ at 3; the next
    // one takes "cd" and refills to find the rest of that line.
    const char* lf = std::find(start, end, '\n');
    const char* stop = lf == end ? end : lf + 1;
    line.append(start, stop);
    position_ += static_cast<std::size_t>(stop - start);
    if (lf != end) return std::optional(std::move(line));
  }
}

// ---- worker ----

PowerShellWorker::PowerShellWorker(PowerShellWorker&& other) noexcept
    : process_(std::exchange(other.process_, win32::ChildProcess{})),
      input_(std::exchange(other.input_, 0)),
      output_(std::move(other.output_)) {
  // Moving the reader merely copies its pipe handle, so it is zeroed here; otherwise both
  // destructors would close the same handle.
  other.output_ = PowerShellOutputReader(0);
}

PowerShellWorker::~PowerShellWorker() {
  win32::HANDLE output = output_.pipe();
  close_handle(input_);
  close_handle(output);
  close_handle(process_.process);
  close_handle(process_.thread);
}

PowerShellWorkerSlot& powershell_worker_slot() {
  // Not deleted, so a detached thread still inside a request at exit does not find the slot
  // destroyed.
  static auto* slot = new PowerShellWorkerSlot();
  return *slot;
}

util::Result<std::string> run_powershell_script(std::string_view script) {
  return run_powershell_script(powershell_worker_slot(), script);
}

util::Result<std::string> run_powershell_script(PowerShellWorkerSlot& slot, std::string_view script) {
  auto guard = slot.lock();
  if (!guard) return util::fail(kShellLockPoisoned);
  auto& worker = **guard;
  // A failed start returns before the emplace, so the slot stays empty and the next request tries
  // again.
  if (!worker) worker.emplace(RUVA_TRY(start_powershell()));

  std::string request(script);
  // Ends the script's last statement, so that the marker statement starts on a line of its own.
  request += '\n';
  std::string marker_statement = "Write-Output '" + std::string(kPowerShellEndMarker) + "'\n";
  auto written = write_all(worker->input(), request);
  if (written) written = write_all(worker->input(), marker_statement);
  if (!written) {
    worker.reset();  // the next request starts a new process
    return util::fail(std::move(written.error()));
  }

  std::string answer;
  bool invalid_line = false;
  for (;;) {
    auto line = worker->output().read_line();
    if (!line) {
      // The rest of the answer may still come; a worker out of step would hand it to the next request.
      worker.reset();
      return util::fail(std::move(line.error()));
    }
    if (!*line) {
      // The output ended before the marker: the partial answer is discarded along with the worker.
      worker.reset();
      return util::fail(kPowerShellEnded);
    }
    if (!util::is_valid_utf8(**line)) {
      // Read on to the marker, so that the next request reads only its own answer.
      invalid_line = true;
      continue;
    }
    if (is_end_marker(**line)) break;
    answer += **line;
  }
  // Reported only after the marker was read, so the worker is still in step and is kept.
  if (invalid_line) return util::fail(kPowerShellInvalidUtf8);
  return answer;
}

// Window handles are compared as 64-bit integers; if no shell window matches the foreground one,
// nothing is printed before the marker. The preference and variables set here remain in the
// session for later scripts, because the process is kept.
const std::string_view explorer_selection_script =
    "\n"
    "$ErrorActionPreference = 'SilentlyContinue'\n"
    // Redirected output is otherwise in the OEM code page, which would mangle non-ASCII paths.
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false\n"
    "$sig = '[DllImport(\"user32.dll\")] public static extern IntPtr GetForegroundWindow();'\n"
    "$user32 = Add-Type -MemberDefinition $sig -Name Fg -Namespace PrlMate -PassThru\n"
    "$hwnd = [int64]$user32::GetForegroundWindow()\n"
    "$shell = New-Object -ComObject Shell.Application\n"
    "foreach ($w in $shell.Windows()) {\n"
    "  if ([int64]$w.HWND -eq $hwnd) {\n"
    "    foreach ($item in $w.Document.SelectedItems()) { Write-Output $item.Path }\n"
    "  }\n"
    "}\n";

// A failure is dropped: it leaves the slot empty or the worker usable, and the next real query
// goes on from there.
void warm_up_powershell() { (void)run_powershell_script(kPowerShellWarmUpScript); }

void powershell_warm_up_thread_main() {
  util::clock().sleep_for(kWarmUpDelay);
  warm_up_powershell();
}

void start_powershell_warm_up() {
  // The exchange sets the flag and reads its old value in one step, so two callers at once cannot
  // both start a thread.
  if (warm_up_started.exchange(true)) return;
  // Unnamed and never joined; without a thread the first query starts PowerShell itself.
  (void)util::try_spawn_detached("", powershell_warm_up_thread_main);
}

}  // namespace ruva::capture
