#pragma once
// Plain data shared by the framework's front (App, Builder) and its backends.
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fw/core/permissions.hpp"

namespace ruva::fw {

// Straight-alpha pixels, rows top to bottom.
struct WindowIcon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

struct WindowConfig {
  std::string label;
  std::string url;  // page path within the embedded files, with its query
  std::string title;
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;
  std::optional<double> x, y;  // logical pixels; absent: centred or backend's choice
  bool center = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool focus = true;      // takes the focus (window and webview) when shown
  bool focusable = true;  // false: never takes the keyboard focus, also when clicked
  bool skip_taskbar = false;
  bool transparent = false;
  bool shadow = true;
  bool drag_drop_enabled = true;
  std::optional<WindowIcon> icon;  // absent: the platform's default
};

// The application configuration turned into a record once at start.
struct Context {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::vector<std::string> deep_link_schemes;
  PermissionTable permissions;  // framework commands per window-label pattern
  FetchScope fetch_scope;       // URLs the pages' HTTP fetch may reach
  std::string config_json;  // the whole configuration, for components that read more of it
  // Straight-alpha pixels, rows top to bottom, for windows that set no icon of their own.
  std::vector<std::uint8_t> default_window_icon_rgba;  // 32×32 RGBA, or empty
};

// Geometry as the pages see it: physical pixels.
struct Point {
  double x = 0, y = 0;
};
struct Size {
  double width = 0, height = 0;
};
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};
struct Monitor {
  std::optional<std::string> name;
  Rect bounds;
  double scale_factor = 1.0;
  Rect work_area;
};

// One entry of a file dialog's type list: its label and the patterns it shows ("*.*": every file).
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

// A native open dialog for files or one folder. Without filters the dialog shows every file.
struct PickOptions {
  std::string title;
  bool folder = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
  // The label of the window the dialog belongs to (it stays over it); empty: none.
  std::string owner;
};
// The picked paths; nothing when the user cancelled.
using PickedPaths = std::optional<std::vector<std::string>>;

// Runs when the user clicks a notification (its default action); may run more than once.
using NotificationActivated = std::function<void()>;

// A desktop notification; `app_name` is the sender the desktop shows.
struct Notification {
  std::string app_name;
  std::string title;
  std::string body;
  NotificationActivated on_activated;  // empty: clicking does nothing of ours
};

// A tray icon with a menu of plain items; activating one reports its id.
struct TrayMenuItem {
  std::string id;
  std::string text;
};
struct TrayConfig {
  std::string id;
  std::string icon;  // an icon name of the desktop's theme, or a file path
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::optional<WindowIcon> image;  // drawn instead of `icon` when given
  bool menu_on_left_click = true;   // false: only a right click opens the menu
};
using TrayItemHandler = std::function<void(const std::string& item_id)>;

// What the pointer did on the tray icon.
enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
struct TrayIconEvent {
  MouseButton button = MouseButton::Left;
  MouseButtonState state = MouseButtonState::Up;
  TrayIconEventKind kind = TrayIconEventKind::Click;
};
using TrayIconHandler = std::function<void(const TrayIconEvent& event)>;

// One entry of a webview's context menu: its name in the framework's vocabulary ("copy",
// "selectAll", "copyLinkLocation", ...), or a separator.
struct ContextMenuItem {
  std::string name;
  bool separator = false;
};

// PageReloaded: the window's web process ended and the backend loads its page again; the new
// page starts from nothing (no state, no event subscriptions).
enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized, PageReloaded };

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  // CloseRequested: a listener that keeps the window (to hide it instead) calls prevent_close().
  std::shared_ptr<bool> close_prevented = std::make_shared<bool>(false);
  void prevent_close() const { *close_prevented = true; }
};

enum class RunEventKind { Ready, ExitRequested, Exit, WindowEvent };

struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
  std::optional<WindowEvent> window_event = std::nullopt;
  // ExitRequested: a listener that ends the program its own way, by asking again once it is
  // ready, calls prevent_exit(); the loop goes on meanwhile.
  std::shared_ptr<bool> exit_prevented = std::make_shared<bool>(false);
  void prevent_exit() const { *exit_prevented = true; }
};

struct DragDropEvent {
  enum class Kind { Enter, Over, Drop, Leave };
  std::string label;
  Kind kind;
  std::vector<std::string> paths;
  double x = 0, y = 0;
};

// A page's call payload: JSON text, or raw bytes with their headers.
// Whose events a listener hears among those sent to one window: any window's, or only those
// addressed to one label (a window, a webview or a webview window: here one label names all three).
struct EventTarget {
  std::optional<std::string> label;  // none: any

  static EventTarget any() { return {}; }
  static EventTarget window(std::string label) { return {std::move(label)}; }
  friend bool operator==(const EventTarget&, const EventTarget&) = default;
  friend auto operator<=>(const EventTarget&, const EventTarget&) = default;
};

// Whether a listener with `target` receives an event sent to the window `event_label`.
inline bool event_target_matches(const EventTarget& target, std::string_view event_label) {
  return !target.label || *target.label == event_label;
}

struct RawPayload {
  std::vector<std::uint8_t> bytes;
  std::map<std::string, std::string> headers;
};
using InvokeBody = std::variant<std::string, RawPayload>;

// A refused call: the text for people, and, where the caller must act on the kind of refusal, a
// code for the page (empty when there is none).
struct Rejection {
  std::string text;
  std::string code;
};
// Refusal codes a write's caller acts on.
inline constexpr const char* kRefusalRetryLater = "retry-later";  // can pass by itself: send it again later
// What a call answers: JSON text, raw bytes, or a rejection.
using InvokeReply = std::variant<std::string, RawPayload, Rejection>;

}  // namespace ruva::fw
