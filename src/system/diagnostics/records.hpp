#pragma once
// The vocabulary every subsystem logs with: levels, categories, the typed field sets and the
// record, and their one-line JSON form.
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/clock.hpp"
#include "util/result.hpp"

namespace ruva::system::diagnostics {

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

// The JSON names ("warn", "platform_call", ...).
const char* level_name(LogLevel level);
const char* category_name(DiagnosticCategory category);

// The outcome of an operation: ok, or an error with its text.
struct CallStatus {
  std::optional<std::string> error;
  static CallStatus ok() { return {}; }
  static CallStatus failed(std::string text) { return {std::move(text)}; }
};

// Any JSON value, immutable and shared, so records stay cheap to copy.
class AnyJson {
 public:
  AnyJson();  // null
  AnyJson(nlohmann::ordered_json value);  // NOLINT: implicit on purpose
  const nlohmann::ordered_json& value() const { return *value_; }

 private:
  std::shared_ptr<const nlohmann::ordered_json> value_;
};
using JsonObject = std::map<std::string, AnyJson>;

// One variant per kind of event. Optional members are left out of the JSON when absent.
namespace fields {
struct InsertionOutcome {
  std::string result;
  std::optional<std::string> reason, detail, method, target_app, target_found, target_resolved;
  std::optional<bool> target_handle_match;
  std::optional<std::string> window_class, focus_class;
  std::optional<bool> caret;
  std::optional<std::string> foreground_at_dispatch;
  std::optional<bool> field_prepared;
  std::optional<std::string> confirm_mode;
  std::optional<std::uint64_t> insert_ms;
};
struct Screen {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;  // written as null when not finite
};
struct AppStarted {
  std::string app_version, build_date, os, arch;
  std::optional<std::string> session_type, language;
  std::vector<Screen> screens;
  JsonObject platform_facts;
};
struct Capabilities {
  AnyJson capabilities;
  JsonObject disabled_reasons;
};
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
struct WindowEvent {
  std::string label;
  std::string event;
};
struct ShortcutEvent {
  std::string shortcut;
  std::string action;
  CallStatus status;
};
struct HttpCall {
  std::string method, host, path;
  std::optional<std::uint16_t> status_code;
  std::uint64_t duration_ms = 0;
};
struct OperationStatus {
  std::string operation;
  CallStatus status;
};
struct UpdateStep {
  std::string operation;
  CallStatus status;
  std::optional<std::string> version;
};
struct PanicInfo {
  std::string backtrace;
};
struct SourceTag {
  std::string source;
};
struct ServerStage {
  std::string name, kind;
  std::int64_t ms = 0;
};
struct Phase {
  std::string name;
  std::uint64_t at_ms = 0;
};
struct DictationMetrics {
  std::string recording_id, slot;
  std::int64_t audio_duration_ms = 0;
  std::uint64_t audio_bytes = 0;
  std::string audio_format;
  std::uint64_t stop_to_request_ms = 0;
  std::optional<std::uint64_t> upload_ms;
  std::optional<std::int64_t> server_total_ms;
  std::vector<ServerStage> server_stages;  // always written
  std::vector<Phase> phases;               // written only when not empty
  std::optional<std::uint64_t> insert_ms, total_latency_ms;
  std::optional<std::string> insert_result, target_app;
  CallStatus status;
};
}  // namespace fields

using DiagnosticFields =
    std::variant<fields::InsertionOutcome, fields::AppStarted, fields::Capabilities, fields::CommandTiming,
                 fields::OperationTiming, fields::WindowEvent, fields::ShortcutEvent, fields::HttpCall,
                 fields::OperationStatus, fields::UpdateStep, fields::PanicInfo, fields::SourceTag,
                 fields::DictationMetrics>;

struct DiagnosticRecord {
  std::string timestamp;  // format_rfc3339_utc
  LogLevel level;
  DiagnosticCategory category;
  std::string module;
  std::string app_version;
  std::string platform;
  std::string session_id;
  std::string message;
  DiagnosticFields fields;
};

// "ok", or {"error": text}.
nlohmann::json serialize_call_status(const CallStatus& status);
// The field object; keys at every level in ascending byte order, absent optional keys left out.
nlohmann::json serialize_diagnostic_fields(const DiagnosticFields& fields);
// Appends the record as compact JSON, its nine keys in their fixed order (no line end).
// Invalid UTF-8 in a text is written as U+FFFD. On failure `out` is left as it was.
util::Result<void> serialize_diagnostic_record(const DiagnosticRecord& record, std::string& out);

// "2026-01-02T03:04:05.006Z": UTC, always three fraction digits.
std::string format_rfc3339_utc(util::Clock::WallTime time);

}  // namespace ruva::system::diagnostics
