/*
 * Turns a label, a page address and a few options into a framework window configuration and asks
 * the framework to create the window. Chat windows and pills share one builder that picks between
 * two constant option sets; overlays get their rectangle from the caller. Errors come back as
 * results, and the notices at the end go out as desktop notifications.
 */
#include "app/window_builders.hpp"

#include "core/text_actions.hpp"
#include "system/settings_store.hpp"

namespace ruva::app {

namespace {

// Logical pixels: `pill_position` multiplies them by the monitor's scale before mixing them with
// the work area, which is in physical pixels.
constexpr double kPillWidth = 320, kPillHeight = 46;
constexpr double kPillTopOffset = 12;

struct ChatWindowOptions {
  double width, height;
  double min_width, min_height;
  bool resizable;
  bool shadow;
  bool focus;  // focused, focusable and webview focus alike
  bool skip_taskbar;
};
// A chat window, and the pill: it must never take the focus from the application the user works in.
constexpr ChatWindowOptions kChatWindow{420, 640, 420, 420, true, true, true, false};
constexpr ChatWindowOptions kPill{kPillWidth, kPillHeight, 0, 0, false, false, false, true};

// Centred at full pill width in the work area of the cursor's monitor, 12 logical pixels below its top.
util::Result<fw::Point> pill_position(fw::App& app) {
  auto cursor = app.cursor_position();
  if (!cursor) return util::fail("the cursor position is unavailable");
  auto monitor = app.monitor_from_point(*cursor);
  if (!monitor) return util::fail(target_monitor_unavailable());
  const auto& area = monitor->work_area;
  double s = monitor->scale_factor;
  // Computed in physical pixels, then divided by the scale to get logical ones. For a work area at
  // x 1920, y 0, 1920 wide, at scale 1.5, the pill is 480 wide, so x is (1920 + 720) / 1.5 = 1760
  // and y is 18 / 1.5 = 12.
  return fw::Point{(area.x + (area.width - kPillWidth * s) / 2) / s, (area.y + kPillTopOffset * s) / s};
}

}  // namespace

util::Result<void> build_chat_window(fw::App& app, const std::string& label, const std::string& url,
                                     bool always_on_top) {
  // The label's recorded text action decides the shape, not the address, so the action must be
  // recorded before the window is built; `open_window_for_mode` does so before it sends the Open
  // request.
  bool pill = core::text_action_kind(app, label) != core::kNoTextAction;
  const auto& options = pill ? kPill : kChatWindow;
  fw::WindowConfig config;
  config.label = label;
  config.url = url;
  config.title = "Vexo";
  config.width = options.width;
  config.height = options.height;
  config.min_width = options.min_width;
  config.min_height = options.min_height;
  if (pill) {
    // Only a pill depends on the cursor and its monitor; if either is unavailable, the build ends
    // here with that text.
    auto position = RUVA_TRY(pill_position(app));
    config.x = position.x;
    config.y = position.y;
  } else {
    config.center = true;
  }
  config.resizable = options.resizable;
  config.maximizable = false;
  config.decorations = false;
  config.transparent = true;
  config.shadow = options.shadow;
  config.visible = false;  // shown only through a Show request
  config.always_on_top = pill || always_on_top;
  config.focus = options.focus;
  config.focusable = options.focus;
  config.skip_taskbar = options.skip_taskbar;
  const auto& icon = app.context().default_window_icon_rgba;
  // Checked before `create_window`, so a missing icon fails the build with no window created.
  if (icon.empty()) return util::fail(kNoDefaultIcon);
  config.icon = fw::WindowIcon{icon, 32, 32};
  return app.create_window(config);
}

util::Result<void> build_overlay_window(fw::App& app, const std::string& label, const std::string& overlay_id,
                                        double x, double y, double width, double height) {
  fw::WindowConfig config;
  config.label = label;
  config.url = "overlay.html?overlay=" + overlay_id;
  config.title = "";
  config.x = x;
  config.y = y;
  config.width = width;
  config.height = height;
  config.resizable = false;
  config.decorations = false;
  config.transparent = true;
  config.always_on_top = true;
  config.skip_taskbar = true;
  return app.create_window(config);
}

void show_open_failure_notice(fw::App& app) {
  show_notification(app, "Ruva DI",
                    system::settings_language_is_german(app)
                        ? "Ruva DI konnte nicht geöffnet werden. Bitte drücke das Kürzel erneut."
                        : "Ruva DI could not open. Please press the shortcut again.");
}

void show_notification(fw::App& app, const std::string& title, const std::string& body) {
  (void)app.show_notification(title, body);
}

std::string target_monitor_unavailable() { return "The target monitor is unavailable."; }

}  // namespace ruva::app
