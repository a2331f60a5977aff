/*
 * Turns a framework drag event into the JSON a page receives and sends it to the one window the
 * event names. The payload builder knows nothing of the app: the listener hands it a callback that
 * draws a read ticket from the shared state. A failed delivery is recorded as a diagnostic and
 * goes no further.
 */
#include "app/drag_drop.hpp"

#include "core/app_state.hpp"
#include "capture/read_tickets.hpp"
#include "system/diagnostics/diagnostics.hpp"

namespace ruva::app {

std::optional<util::Json> drag_drop_payload(
    const fw::DragDropEvent& event,
    const std::function<std::optional<std::string>(const std::vector<std::string>&)>& ticket) {
  using Kind = fw::DragDropEvent::Kind;
  // Paths are the platform's names: the page gets their well-formed text (U+FFFD for what is not
  // Unicode), and the ticket keeps the names themselves, so such a file still reads.
  switch (event.kind) {
    case Kind::Over:
      return std::nullopt;
    case Kind::Enter:
      return util::Json{{"type", "enter"}, {"paths", capture::shown_paths(event.paths)}};
    case Kind::Drop: {
      auto issued = ticket(event.paths);
      // Without a ticket the drop is still reported, with "ticket" as null, so the page learns the
      // paths either way.
      return util::Json{{"type", "drop"},
                        {"paths", capture::shown_paths(event.paths)},
                        {"ticket", issued ? util::Json(*issued) : util::Json()}};
    }
    case Kind::Leave:
      return util::Json{{"type", "leave"}};
  }
  return std::nullopt;
}

void on_drag_drop_event(fw::App& app, const fw::DragDropEvent& event) {
  auto payload = drag_drop_payload(event, [&](const std::vector<std::string>& paths) -> std::optional<std::string> {
    auto state = core::app_state_get(app);
    // Without the app's state there is no ticket store, which ends as the null ticket in the
    // payload.
    if (!state) return std::nullopt;
    return capture::create_read_ticket(state->read_tickets, paths);
  });
  if (!payload) return;
  auto sent = app.emit_to(event.label, kNativeDropEvent, util::to_json_text(*payload));
  if (!sent) {
    namespace diagnostics = system::diagnostics;
    diagnostics::diagnostics_event(diagnostics::DiagnosticCategory::Window, diagnostics::LogLevel::Warn, "native-drop",
                                   "native file drop could not be delivered: " + sent.error(),
                                   diagnostics::fields::WindowEvent{event.label, "emit-failed"});
  }
}

}  // namespace ruva::app
