/*
 * Puts the program's icon in the tray and turns its events into actions. The framework gets a
 * configuration and two callbacks; menu choices go to the window opener by item id, while a left
 * click must pass a debounce before it starts a capture. Both callbacks hold the application by
 * reference, so it has to outlive the icon.
 */
#include "app/tray.hpp"

#include <algorithm>

#include "input/hotkey_debounce.hpp"
#include "app/window_opener.hpp"
#include "fw/desktop/tray.hpp"
#include "input/hotkey_events.hpp"
#include "system/diagnostics/diagnostics.hpp"
#include "win32/system_settings.hpp"

namespace ruva::app {

namespace diagnostics = system::diagnostics;

void create_tray_icon(fw::App& app) {
  fw::TrayConfig config;
  config.id = app.context().identifier;
  config.tooltip = kTrayTooltip;
  // The ids are the strings `on_tray_menu_event` compares; change them in both places together.
  config.menu = {{"open", "Open"}, {"settings", "Settings"}, {"quit", "Quit"}};
  config.menu_on_left_click = false;
  const auto& icon = app.context().default_window_icon_rgba;
  if (!icon.empty()) config.image = fw::WindowIcon{icon, 32, 32};
  auto created = fw::tray_service(app)->create(
      config, [&app](const std::string& item_id) { on_tray_menu_event(app, item_id); },
      [&app](const fw::TrayIconEvent& event) { on_tray_icon_event(app, event); });
  if (!created)
    diagnostics::diagnostics_event(diagnostics::DiagnosticCategory::Startup, diagnostics::LogLevel::Warn, "tray",
                                   "tray icon could not be created",
                                   diagnostics::fields::OperationTiming{"tray_icon", 0,
                                                                        diagnostics::CallStatus::failed(created.error())});
}

void on_tray_menu_event(fw::App& app, const std::string& item_id) {
  if (item_id == "open") resume_chat_window(app);
  else if (item_id == "settings") (void)open_settings_window(app);
  else if (item_id == "quit") (void)request_app_exit(app);
}

void on_tray_icon_event(fw::App& app, const fw::TrayIconEvent& event) {
  // Acting on the release alone keeps the press of the same click from counting as a second one.
  if (event.kind != fw::TrayIconEventKind::Click || event.button != fw::MouseButton::Left ||
      event.state != fw::MouseButtonState::Up)
    return;
  // A double click must not start a second capture.
  auto interval = std::max(std::chrono::milliseconds(win32::system_settings().GetDoubleClickTime()),
                           kMinTrayClickInterval);
  // A double-click time of 500 ms gives an interval of 500 ms; one of 200 ms is raised to 300 ms.
  if (!input::hotkey_debounce_passed(app, input::kTrayShortcutId, interval)) return;
  input::run_main_shortcut_action(app, static_cast<std::uint8_t>(input::MainShortcutAction::Capture));
}

}  // namespace ruva::app
