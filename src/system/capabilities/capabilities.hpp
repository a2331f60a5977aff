#pragma once
// What the back-end can do on this machine, as the pages read it to adapt their options: one
// fixed-shape report, and the operating-system permission kinds the pages can ask about.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/app.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace ruva::system::capabilities {

// Tagged by "state": "active" has no reason; "limited" and "unavailable" carry one.
struct GlobalShortcutsState {
  enum class State { Active, Limited, Unavailable };
  State state = State::Active;
  std::string reason;
  bool operator==(const GlobalShortcutsState&) const = default;
};

// "reason" is always written, null when absent.
struct ShortcutMethodCapability {
  bool available = false;
  bool experimental = false;
  std::optional<std::string> reason;
  bool operator==(const ShortcutMethodCapability&) const = default;
};

struct DefaultShortcuts {
  std::string context;     // capture
  std::string focus_last;  // resume the last chat
  std::string blank;       // a blank chat
  bool operator==(const DefaultShortcuts&) const = default;
};

struct ShortcutMethods {
  ShortcutMethodCapability portal;
  ShortcutMethodCapability x11;
  ShortcutMethodCapability desktop;
  bool operator==(const ShortcutMethods&) const = default;
};

// Members in the order of the JSON keys.
struct PlatformCapabilities {
  std::string clipboard_write_owner;
  bool selected_text = false;
  bool selected_files = false;
  bool system_screenshot = false;
  bool apply_text = false;
  bool handoff_auto_paste = false;
  bool startup = false;
  bool system_colors = false;
  bool open_folder = false;
  bool handoff_prepare = false;
  bool overlay_screenshot = false;
  std::string primary_modifier;
  bool native_window_decorations = false;
  GlobalShortcutsState global_shortcuts_state;
  bool always_on_top_reliable = false;
  DefaultShortcuts default_shortcuts;
  std::string screenshot_method_default;
  std::string file_selection_method_default;
  bool cosmic_screenshot = false;
  ShortcutMethods shortcut_methods;
  bool shortcut_retry_pending = false;
  std::string desktop_environment;
  std::vector<std::string> insert_methods;
  bool tray_icon_shown = false;
  bool operator==(const PlatformCapabilities&) const = default;
};

// The report with the reasons why capabilities are off (capability key -> reason), in key order.
struct CapabilityProbe {
  PlatformCapabilities capabilities;
  std::map<std::string, util::Json> disabled_reasons;
};

enum class PermissionKind { Accessibility, ScreenRecording, Automation };
// The command argument's texts: "accessibility", "screenRecording", "automation".
std::optional<PermissionKind> permission_kind_from(std::string_view text);

// One operating-system permission and whether the user granted it.
struct PermissionStatus {
  PermissionKind kind = PermissionKind::Accessibility;
  bool granted = false;
};

// The report this platform always gives.
PlatformCapabilities capability_report();
// The report for when no probe result can be had.
PlatformCapabilities undetermined_capabilities();

// The report as a JSON object with its keys in order.
util::Json to_json(const PlatformCapabilities& report);
util::Json to_json(const std::map<std::string, util::Json>& reasons);

// Emits "platform-capabilities-changed" with the report to every window; the emit's failure text.
util::Result<void> emit_platform_capabilities_changed(fw::App& app, const PlatformCapabilities& report);

}  // namespace ruva::system::capabilities
