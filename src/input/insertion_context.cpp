#include "input/insertion_context.hpp"

#include <chrono>

#include "input/selection.hpp"
#include "input/target_checks.hpp"
#include "system/diagnostics/diagnostics.hpp"

namespace ruva::input {

namespace diagnostics = system::diagnostics;

util::Result<std::optional<std::string>> read_target_selection(win32::HWND target) {
  const WindowProcess process = window_process_id(target);
  std::optional<win32::DWORD> expected;
  if (process.found) expected = process.process_id;
  auto probed = probe_selection(true, expected);
  if (!probed) return util::fail(probed.error());
  if (const auto* text = std::get_if<SelectionProbeResult::Text>(&probed->value)) return text->text;
  return std::optional<std::string>{};
}

void log_insertion_context(const std::string& status, util::Clock::Instant start) {
  const auto elapsed = util::clock().now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  diagnostics::diagnostics_event(diagnostics::DiagnosticCategory::PlatformCall, diagnostics::LogLevel::Debug,
                                 "insertion_context", status,
                                 diagnostics::fields::OperationTiming{"insertion_context",
                                                                      ms < 0 ? 0 : static_cast<std::uint64_t>(ms),
                                                                      diagnostics::CallStatus::ok()});
}

std::string prepare_insertion_text(std::string text, ContextLanguage language, win32::HWND) {
  if (language == kAdaptationOff) return text;
  // This build has no context worker: the step reports it as unavailable and inserts the text
  // as given, like a worker that failed to start.
  log_insertion_context("unavailable", util::clock().now());
  return text;
}

}  // namespace ruva::input
