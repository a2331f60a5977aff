#include "system/diagnostics/records.hpp"

namespace diagnostics {

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "error";
    case LogLevel::Warn: return "warn";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
    case LogLevel::Trace: return "trace";
  }
  return "error";
}

const char* category_name(DiagnosticCategory category) {
  static constexpr const char* names[] = {"startup", "capabilities", "command", "platform_call",
                                          "window",  "hotkey",       "network", "database",
                                          "update",  "panic",        "frontend", "dictation"};
  auto index = static_cast<std::size_t>(category);
  return index < std::size(names) ? names[index] : "startup";
}

}  // namespace diagnostics
