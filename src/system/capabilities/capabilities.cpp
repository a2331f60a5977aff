/*
 * Describes what the desktop platform offers and turns that description into JSON. Two functions
 * build a PlatformCapabilities, one with fixed answers and one for the time before they are known;
 * neither queries the system, so repeated calls give equal records. A record passes through
 * to_json, which writes camelCase keys, and can be sent to the application as an event. Nothing is
 * kept between calls, so whoever needs the current record has to hold it.
 */
#include "system/capabilities/capabilities.hpp"

#include "core/json_events.hpp"

namespace ruva::system::capabilities {

namespace {

// With Active the reason is dropped even if it is set. A braced list whose items are all pairs
// starting with a string becomes an object, so even the single pair here gives an object and not
// an array.
util::Json to_json(const GlobalShortcutsState& state) {
  switch (state.state) {
    case GlobalShortcutsState::State::Active: return {{"state", "active"}};
    case GlobalShortcutsState::State::Limited: return {{"state", "limited"}, {"reason", state.reason}};
    case GlobalShortcutsState::State::Unavailable: return {{"state", "unavailable"}, {"reason", state.reason}};
  }
  // A state the switch does not name is reported as active, without a reason.
  return {{"state", "active"}};
}

util::Json to_json(const ShortcutMethodCapability& method) {
  // A method without a reason still gets the key, as null, unlike the active shortcut state above,
  // where the key is left out.
  return {{"available", method.available},
          {"experimental", method.experimental},
          {"reason", method.reason ? util::Json(*method.reason) : util::Json(nullptr)}};
}

}  // namespace

// Compares the whole text, capitals included: "screenRecording" is known, while "screenrecording"
// gives nullopt.
std::optional<PermissionKind> permission_kind_from(std::string_view text) {
  if (text == "accessibility") return PermissionKind::Accessibility;
  if (text == "screenRecording") return PermissionKind::ScreenRecording;
  if (text == "automation") return PermissionKind::Automation;
  return std::nullopt;
}

// Designated initializers must follow the declaration order of PlatformCapabilities, so a new
// member has to be set at its matching place. The nested lists without names are filled by
// position and depend on member order as well.
PlatformCapabilities capability_report() {
  return {
      .clipboard_write_owner = "webview",
      .selected_text = true,
      .selected_files = true,
      .system_screenshot = true,
      .apply_text = true,
      .handoff_auto_paste = false,
      .startup = true,
      .system_colors = true,
      .open_folder = true,
      .handoff_prepare = false,
      .overlay_screenshot = true,
      .primary_modifier = "ctrl",
      .native_window_decorations = false,
      .global_shortcuts_state = {GlobalShortcutsState::State::Active, ""},
      .always_on_top_reliable = true,
      .default_shortcuts = {"Alt+1", "Alt+Shift+1", "Alt+2"},
      .screenshot_method_default = "system",
      .file_selection_method_default = "shell",
      .cosmic_screenshot = false,
      .shortcut_methods = {},
      .shortcut_retry_pending = false,
      .desktop_environment = "unknown",
      .insert_methods = {"auto", "paste_ctrl_v", "paste_ctrl_shift_v", "paste_shift_insert", "send_input"},
      .tray_icon_shown = true,
  };
}

// Members not named here, among them selected_text and startup, take the struct's own defaults.
// The shortcut state is Unavailable, so to_json passes its reason on. The default for file
// selection is "clipboard" here but "shell" in capability_report().
PlatformCapabilities undetermined_capabilities() {
  return {
      .clipboard_write_owner = "webview",
      .primary_modifier = "ctrl",
      .global_shortcuts_state = {GlobalShortcutsState::State::Unavailable,
                                 "Plattform-Fähigkeiten wurden noch nicht ermittelt."},
      .default_shortcuts = {"", "", ""},
      .screenshot_method_default = "system",
      .file_selection_method_default = "clipboard",
      .shortcut_methods = {},
      .desktop_environment = "unknown",
      .insert_methods = {},
  };
}

// The nested lists become objects by the same rule of pairs. Key names are spelled out by hand, so
// renaming a struct member leaves the JSON unchanged, and a new member appears only once it is
// added here.
util::Json to_json(const PlatformCapabilities& report) {
  return {
      {"clipboardWriteOwner", report.clipboard_write_owner},
      {"selectedText", report.selected_text},
      {"selectedFiles", report.selected_files},
      {"systemScreenshot", report.system_screenshot},
      {"applyText", report.apply_text},
      {"handoffAutoPaste", report.handoff_auto_paste},
      {"startup", report.startup},
      {"systemColors", report.system_colors},
      {"openFolder", report.open_folder},
      {"handoffPrepare", report.handoff_prepare},
      {"overlayScreenshot", report.overlay_screenshot},
      {"primaryModifier", report.primary_modifier},
      {"nativeWindowDecorations", report.native_window_decorations},
      {"globalShortcutsState", to_json(report.global_shortcuts_state)},
      {"alwaysOnTopReliable", report.always_on_top_reliable},
      {"defaultShortcuts",
       {{"context", report.default_shortcuts.context},
        {"focusLast", report.default_shortcuts.focus_last},
        {"blank", report.default_shortcuts.blank}}},
      {"screenshotMethodDefault", report.screenshot_method_default},
      {"fileSelectionMethodDefault", report.file_selection_method_default},
      {"cosmicScreenshot", report.cosmic_screenshot},
      {"shortcutMethods",
       {{"portal", to_json(report.shortcut_methods.portal)},
        {"x11", to_json(report.shortcut_methods.x11)},
        {"desktop", to_json(report.shortcut_methods.desktop)}}},
      {"shortcutRetryPending", report.shortcut_retry_pending},
      {"desktopEnvironment", report.desktop_environment},
      {"insertMethods", report.insert_methods},
      {"trayIconShown", report.tray_icon_shown},
  };
}

util::Json to_json(const std::map<std::string, util::Json>& reasons) {
  // Starting from an explicit object makes an empty map come out as {} and not null. Keys are
  // visited in the map's sorted order, and the values go in unchanged.
  util::Json object = util::Json::object();
  for (const auto& [key, reason] : reasons) object[key] = reason;
  return object;
}

// Sends the whole report, not only what changed, and hands a failure to emit back to the caller.
util::Result<void> emit_platform_capabilities_changed(fw::App& app, const PlatformCapabilities& report) {
  return core::emit_json_event(app, "platform-capabilities-changed", to_json(report));
}

}  // namespace ruva::system::capabilities
