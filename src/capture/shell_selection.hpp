#pragma once
// The files selected in Explorer, read from the shell instead of through the clipboard.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/channel.hpp"
#include "win32/types.hpp"

namespace ruva::capture {

// At most this many selected files are read.
inline constexpr std::size_t kMaxShellFiles = 10;

// The selected items' file-system paths (1 to 10), in the shell's order.
struct ShellFiles {
  std::vector<std::string> paths;
  bool operator==(const ShellFiles&) const = default;
};
// Not a window this method reads, or the query found no path: the clipboard probe may try.
struct ShellNotApplicable {
  bool operator==(const ShellNotApplicable&) const = default;
};
// An Explorer or desktop window without a usable answer: no files and no fallback.
struct ShellUnavailable {
  bool operator==(const ShellUnavailable&) const = default;
};
using ShellSelection = std::variant<ShellFiles, ShellNotApplicable, ShellUnavailable>;

// The outcome of one COM-method call, as its record names it.
enum class ShellSelectionStatus : std::uint8_t {
  ShellFiles = 0,     // paths found
  Empty = 1,          // the view has no selected item with a path
  AmbiguousView = 2,  // no single shell view could be chosen
  ComFailed = 3,      // a COM step failed
  Timeout = 4,        // no answer within 150 ms
  Busy = 5,           // a worker is still running
  WorkerFailed = 6,   // the worker thread failed to start
};
std::string_view status_name(ShellSelectionStatus status);

// The files selected in the foreground Explorer window or, with the COM method, on the desktop.
// `file_selection_clipboard` picks the PowerShell method (Explorer windows only); otherwise a
// short-lived COM worker reads the shell, awaited for 150 ms and one at a time.
ShellSelection read_shell_selection(bool file_selection_clipboard);

// The COM method alone: the target from foreground_window_usable, the worker thread
// "shell-selection", and one "shell selection took=..." record per call that got as far as
// claiming the worker.
ShellSelection read_shell_selection_com();

// The worker's one reply: the selected paths (possibly none) or why there are none.
using ShellWorkerReply = std::variant<std::vector<std::string>, ShellSelectionStatus>;

// The body of the thread "shell-selection": enters a single-threaded apartment, finds the view
// of `target` (or of the desktop) and sends the paths of its first 10 selected items; items
// without a file-system path, or whose path is not valid UTF-16, are skipped.
void shell_selection_worker(const util::Sender<ShellWorkerReply>& reply, win32::HWND target, bool desktop_mode);

// Whether a COM worker's job still exists (its reply may be late).
bool shell_selection_in_flight();

// The PowerShell method (file selection setting "clipboard"): an Explorer window in the
// foreground (GetForegroundWindow itself, not the remembered window) is asked through
// PowerShell; paths give Files; any other window, or no path, gives NotApplicable.
ShellSelection read_shell_selection_powershell();

// The foreground Explorer window's selected paths through the PowerShell worker, awaited for
// 1.2 s; a failure, a late answer or a query still running from an earlier call give an empty list.
std::vector<std::string> explorer_selection_via_powershell();

// The paths of a PowerShell answer: its lines (one CR before each LF dropped), trimmed, without
// empty ones, the first 10.
std::vector<std::string> explorer_selection_lines(std::string_view answer);

// Whether a PowerShell query thread is still waiting for its answer.
bool powershell_query_in_flight();

}  // namespace ruva::capture
