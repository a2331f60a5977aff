#include "capture/native_context.hpp"

#include <utility>

#include "capture/read_tickets.hpp"
#include "capture/shell_selection.hpp"
#include "core/text_actions.hpp"
#include "input/foreground.hpp"
#include "input/target_checks.hpp"
#include "system/diagnostics/diagnostics.hpp"
#include "util/utf.hpp"

namespace ruva::capture {

namespace diagnostics = system::diagnostics;

namespace {

using Selected = input::SelectionProbeResult;

enum class TargetDecision { Read, Nothing };

void record_unfocused_target(const std::string& error) {
  diagnostics::diagnostics_event(
      diagnostics::DiagnosticCategory::Command, diagnostics::LogLevel::Warn, "context",
      "capture target could not be focused; continuing without context",
      diagnostics::fields::CommandTiming{"probe_native_context", 0, diagnostics::CallStatus::failed(error)});
}

// Whether to read, and from which window: a pill reads only while its target is still in
// front; otherwise the remembered target is brought to the front first.
util::Result<TargetDecision> decide_target(const fw::App& app, const core::Label& label, bool capture_mode) {
  auto target = input::capture_target_of_window(app, label);
  if (core::text_action_kind(app, label) != core::kNoTextAction) {
    auto foreground = input::foreground_window_raw();
    bool same = foreground.has_value() == target.has_value() && (!foreground || *foreground == *target);
    return same ? TargetDecision::Read : TargetDecision::Nothing;
  }
  if (!target) return capture_mode ? TargetDecision::Nothing : TargetDecision::Read;
  auto activated = input::activate_target_window(*target);
  if (activated) return TargetDecision::Read;
  if (!capture_mode) return util::fail(std::move(activated.error()));
  record_unfocused_target(activated.error());
  return TargetDecision::Nothing;
}

// The selection probe's text; a file list found there counts as no text.
util::Result<std::optional<std::string>> read_selected_text() {
  auto probed = RUVA_TRY(input::probe_foreground_selection());
  if (auto* text = std::get_if<Selected::Text>(&probed.value)) return std::optional(std::move(text->text));
  return std::optional<std::string>();
}

NativeContext text_context(std::string text) {
  if (util::trim_whitespace(text).empty()) return {NativeContext::Nothing{}};
  return {NativeContext::Text{std::move(text)}};
}

util::Result<NativeContext> files_context(const fw::App& app, std::vector<std::string> paths) {
  if (paths.empty()) return NativeContext{NativeContext::Nothing{}};
  auto state = core::app_state_get(app);
  std::optional<std::string> ticket;
  if (state) ticket = create_read_ticket(state->read_tickets, paths);
  auto issued = RUVA_TRY(read_ticket_or_error(std::move(ticket)));
  return NativeContext{NativeContext::Files{shown_paths(paths), std::move(issued)}};
}

}  // namespace

util::Result<Selected> read_selected_files_or_text(bool file_selection_clipboard) {
  auto shell = read_shell_selection(file_selection_clipboard);
  if (auto* files = std::get_if<ShellFiles>(&shell)) return Selected{Selected::Files{std::move(files->paths)}};
  if (std::holds_alternative<ShellUnavailable>(shell)) return Selected{Selected::Nothing{}};
  return input::probe_foreground_selection();
}

util::Result<NativeContext> probe_native_context(const fw::App& app, const core::Label& label, bool use_selected_text,
                                                 bool use_explorer_files, bool file_selection_clipboard,
                                                 bool capture_mode) {
  if (!use_selected_text && !use_explorer_files) return NativeContext{NativeContext::Nothing{}};
  if (RUVA_TRY(decide_target(app, label, capture_mode)) == TargetDecision::Nothing)
    return NativeContext{NativeContext::Nothing{}};

  auto process = input::foreground_process_id();
  if (input::target_requires_elevation(process.has_value(), process.value_or(0)))
    return NativeContext{NativeContext::TargetBlocked{}};

  if (use_selected_text && use_explorer_files) {
    auto selected = RUVA_TRY(read_selected_files_or_text(file_selection_clipboard));
    if (auto* text = std::get_if<Selected::Text>(&selected.value)) return text_context(std::move(text->text));
    if (auto* files = std::get_if<Selected::Files>(&selected.value)) return files_context(app, std::move(files->paths));
    return NativeContext{NativeContext::Nothing{}};
  }
  if (use_selected_text) {
    auto text = RUVA_TRY(read_selected_text());
    if (!text) return NativeContext{NativeContext::Nothing{}};
    return text_context(std::move(*text));
  }
  auto shell = read_shell_selection(file_selection_clipboard);
  if (auto* files = std::get_if<ShellFiles>(&shell)) return files_context(app, std::move(files->paths));
  return NativeContext{NativeContext::Nothing{}};
}

}  // namespace ruva::capture
