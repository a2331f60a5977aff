#pragma once
// Plain data shared by the framework's front (App, Builder) and its backends.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fw {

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
  bool focus = true;
  bool skip_taskbar = false;
  bool transparent = false;
  bool shadow = true;
  bool drag_drop_enabled = true;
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
  std::string config_json;  // the whole configuration, for components that read more of it
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
};

enum class RunEventKind { Ready, ExitRequested, Exit, WindowEvent };

struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
  std::optional<WindowEvent> window_event = std::nullopt;
};

struct DragDropEvent {
  enum class Kind { Enter, Over, Drop, Leave };
  std::string label;
  Kind kind;
  std::vector<std::string> paths;
  double x = 0, y = 0;
};

// A page's call payload: JSON text, or raw bytes with their headers.
struct RawPayload {
  std::vector<std::uint8_t> bytes;
  std::map<std::string, std::string> headers;
};
using InvokeBody = std::variant<std::string, RawPayload>;

struct Rejection {
  std::string text;
};
// What a call answers: JSON text, raw bytes, or a rejection text.
using InvokeReply = std::variant<std::string, RawPayload, Rejection>;

}  // namespace fw
