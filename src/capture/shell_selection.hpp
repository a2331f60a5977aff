#pragma once
// The files selected in Explorer, read from the shell instead of through the clipboard.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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
