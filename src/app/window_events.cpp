#include "app/window_events.hpp"

#include "app/commands/window_commands.hpp"
#include "app/lifecycle.hpp"
#include "app/window_builders.hpp"
#include "app/window_opener.hpp"
#include "core/app_state.hpp"
#include "core/text_actions.hpp"
#include "core/window_actions.hpp"
#include "input/shortcut_recording.hpp"
#include "sessions/later_writes.hpp"
#include "system/capabilities/capabilities.hpp"
#include "system/diagnostics/diagnostics.hpp"
#include "system/settings_store.hpp"

namespace ruva::app {

namespace {

namespace diagnostics = system::diagnostics;

// A recording whose window goes cannot be finished by anyone: it ends.
void end_recording_of(fw::App& app, const core::Label& label) {
  // The owner stays locked while the hook's callback goes, so a recording started meanwhile by
  // another window is not ended with it.
  auto owner = core::lock_state_field(app, &core::AppState::shortcut_recording_owner);
  if (!owner || !**owner || (**owner)->window_label != label) return;
  (void)input::set_shortcut_recording(app, std::nullopt);
  (*owner)->reset();
}

void on_close_requested(fw::App& app, const fw::WindowEvent& event) {
  const auto& label = event.label;
  if (label == "main") {
    event.prevent_close();
    (void)core::queue_hide_window(app, label, false);
    return;
  }
  if (!core::is_chat_label(label)) return;  // the overlays close
  auto state = core::app_state_get(app);
  if (state && state->quit_on_last_chat_close.load() && !other_chat_window_open(app, label)) {
    (void)request_app_exit(app);  // the window closes meanwhile
    return;
  }
  event.prevent_close();
  (void)queue_hide_chat_window_for_resume(app, label);
}

// A chat window whose page starts again reopens the session it showed: the window still owns
// it, so the new page's claim keeps it. A pill's text action is not taken up again.
void remember_session_of_reloaded_page(fw::App& app, const core::Label& label) {
  if (!core::is_chat_label(label) || core::text_action_kind(app, label) != core::kNoTextAction) return;
  auto state = core::app_state_get(app);
  if (!state) return;
  std::optional<std::string> shown;
  if (auto sessions = state->window_sessions.lock()) {
    if (auto it = (*sessions)->find(label); it != (*sessions)->end()) shown = it->second;
  }
  // Without a session, whatever the page had not taken yet stays for the new page.
  if (!shown) return;
  if (auto pending = state->pending_sessions.lock())
    (**pending)[label] = core::PendingSession{std::move(*shown)};
}

}  // namespace

void on_window_event(fw::App& app, const fw::WindowEvent& event) {
  switch (event.kind) {
    case fw::WindowEventKind::CloseRequested:
      end_recording_of(app, event.label);
      on_close_requested(app, event);
      break;
    case fw::WindowEventKind::Destroyed:
      end_recording_of(app, event.label);
      break;
    case fw::WindowEventKind::PageReloaded:
      remember_session_of_reloaded_page(app, event.label);
      // The writes the old page was sending again went with it; a close or the end must not wait
      // for them.
      if (auto later = app.state<sessions::LaterWrites>()) later->forget(event.label);
      break;
    case fw::WindowEventKind::Focused:
      (void)system::capabilities::emit_platform_capabilities_changed(app, system::capabilities::capability_report());
      if (core::is_chat_label(event.label)) mark_focused_chat_window(app, event.label);
      break;
    default:
      break;
  }
}

void on_page_lost(fw::App& app, const core::Label& label) {
  if (label == "main") {
    // The controller window's page does the program's work behind every window: without it the
    // program would run on doing nothing, so it ends and says why.
    diagnostics::diagnostics_event(diagnostics::DiagnosticCategory::Window, diagnostics::LogLevel::Error, "window",
                                   "the controller page's web process kept ending while it loaded; the program ends",
                                   diagnostics::fields::WindowEvent{label, "page-lost"});
    show_notification(app, "Ruva DI",
                      system::settings_language_is_german(app)
                          ? "Ruva DI wurde beendet, weil sein Fenster nicht geladen werden konnte. Bitte starte es neu."
                          : "Ruva DI stopped because its window could not load. Please start it again.");
    (void)core::dispatch_window_action(app, core::window_action::Exit{.code = 1});
    return;
  }
  diagnostics::diagnostics_event(diagnostics::DiagnosticCategory::Window, diagnostics::LogLevel::Error, "window",
                                 "the page's web process kept ending while it loaded; the page is not loaded again",
                                 diagnostics::fields::WindowEvent{label, "page-lost"});
  show_open_failure_notice(app);
  (void)core::dispatch_window_action(app, core::window_action::Destroy{label});
}

}  // namespace ruva::app
