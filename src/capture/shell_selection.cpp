/*
 * Reads the files selected in the foreground Explorer window through PowerShell, with a bounded
 * wait. The window's class is checked first; then a detached thread runs the script and sends the
 * answer over a channel, and its lines become the paths. query_in_flight stays set until the
 * script's run ends, even when the caller has stopped waiting, so calls in that time get an empty
 * list at once.
 */
#include "capture/shell_selection.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

#include "capture/powershell_worker.hpp"
#include "input/foreground.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/thread.hpp"
#include "util/utf.hpp"
#include "win32/window_manager.hpp"

namespace ruva::capture {

namespace {

constexpr std::chrono::milliseconds kPowerShellQueryWait{1200};

// One query thread at a time: a PowerShell that never answers would otherwise leave one more
// thread blocked on the worker's lock per query.
std::atomic<bool> query_in_flight{false};

// A window whose class name could not be read counts as not Explorer.
bool is_explorer_class(const std::optional<std::string>& class_name) {
  return class_name && (*class_name == "CabinetWClass" || *class_name == "ExploreWClass");
}

}  // namespace

bool powershell_query_in_flight() { return query_in_flight.load(); }

std::vector<std::string> explorer_selection_lines(std::string_view answer) {
  std::vector<std::string> paths;
  while (!answer.empty() && paths.size() < kMaxShellFiles) {
    auto lf = answer.find('\n');
    // Without an LF the rest of the text is the line. "C:\a\r\n\r\nC:\b" gives C:\a and C:\b; the
    // blank line between them does not count towards the limit.
    std::string_view line = answer.substr(0, lf);
    answer = lf == std::string_view::npos ? std::string_view() : answer.substr(lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = util::trim_whitespace(line);
    if (!line.empty()) paths.emplace_back(line);
  }
  return paths;
}

std::vector<std::string> explorer_selection_via_powershell() {
  if (query_in_flight.exchange(true)) return {};
  auto [reply, replies] = util::channel<util::Result<std::string>>();
  auto started = util::try_spawn_detached("", [reply = std::move(reply)] {
    struct ClearInFlight {
      ~ClearInFlight() { query_in_flight = false; }
    };
    std::optional<util::Result<std::string>> outcome;
    {
      // Cleared before the reply is sent, so a caller that has its answer can query again straight
      // away.
      ClearInFlight clear;
      outcome = run_powershell_script(explorer_selection_script);
    }
    reply.send(std::move(*outcome));  // nobody waiting any more: dropped
  });
  if (!started) {
    // The thread's body did not run, so the flag has to be cleared here or later queries would all
    // come back empty.
    query_in_flight = false;
    return {};
  }
  auto outcome = replies.recv_until(util::clock().now() + kPowerShellQueryWait);
  auto* answer = std::get_if<util::Result<std::string>>(&outcome);
  // No answer in time and a failed script both end as an empty list.
  if (!answer || !*answer) return {};
  return explorer_selection_lines(**answer);
}

ShellSelection read_shell_selection_powershell() {
  win32::HWND foreground = win32::window_manager().GetForegroundWindow();
  // Other windows are turned away before any PowerShell work. The script looks up the foreground
  // window again, so a switch in between can change what it finds.
  if (!foreground || !is_explorer_class(input::window_class_name(foreground))) return ShellNotApplicable{};
  auto paths = explorer_selection_via_powershell();
  if (paths.empty()) return ShellNotApplicable{};
  return ShellFiles{std::move(paths)};
}

}  // namespace ruva::capture
