#pragma once
// The vocabulary every subsystem logs with.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace diagnostics {

// A smaller value is more severe.
enum class LogLevel : std::uint8_t { Error = 0, Warn = 1, Info = 2, Debug = 3, Trace = 4 };

enum class DiagnosticCategory : std::uint8_t {
  Startup = 0,
  Capabilities = 1,
  Command = 2,
  PlatformCall = 3,
  Window = 4,
  Hotkey = 5,
  Network = 6,
  Database = 7,
  Update = 8,
  Panic = 9,
  Frontend = 10,
  Dictation = 11,
};

const char* level_name(LogLevel level);
const char* category_name(DiagnosticCategory category);

// The outcome of an operation: ok, or an error with its text.
struct CallStatus {
  std::optional<std::string> error;
  static CallStatus ok() { return {}; }
  static CallStatus failed(std::string text) { return {std::move(text)}; }
};

namespace fields {
struct CommandTiming {
  std::string name;
  std::uint64_t duration_ms = 0;
  CallStatus status;
};
struct OperationTiming {
  std::string name;
  std::uint64_t duration_ms = 0;
  CallStatus status;
};
}  // namespace fields

using DiagnosticFields = std::variant<fields::CommandTiming, fields::OperationTiming>;

struct DiagnosticRecord {
  std::string timestamp;
  LogLevel level;
  DiagnosticCategory category;
  std::string module;
  std::string app_version;
  std::string platform;
  std::string session_id;
  std::string message;
  DiagnosticFields fields;
};

}  // namespace diagnostics
