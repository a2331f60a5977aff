/*
 * Turns a diagnostic record into one line of compact JSON and formats its timestamp. The record's
 * own keys are written by hand in a fixed order, while the payload is picked by its variant type,
 * converted by the matching to_json overload and dumped with its keys sorted. Optional payload
 * values are left out when empty. Errors thrown during serialization come back as a failed result,
 * so callers can drop the record and carry on.
 */
#include "system/diagnostics/records.hpp"

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

namespace ruva::system::diagnostics {

using nlohmann::json;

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
  // Indexed by the enum's numeric value, so the names must stay in the order of the enumerators. A
  // value past the end falls back to "startup".
  static constexpr const char* names[] = {"startup", "capabilities", "command", "platform_call",
                                          "window",  "hotkey",       "network", "database",
                                          "update",  "panic",        "frontend", "dictation"};
  auto index = static_cast<std::size_t>(category);
  return index < std::size(names) ? names[index] : "startup";
}

AnyJson::AnyJson() : value_(std::make_shared<const nlohmann::ordered_json>()) {}
AnyJson::AnyJson(nlohmann::ordered_json value)
    : value_(std::make_shared<const nlohmann::ordered_json>(std::move(value))) {}

// Success is the plain string "ok"; failure is an object such as {"error":"timed out"}. Readers of
// the log have to accept both shapes.
json serialize_call_status(const CallStatus& status) {
  if (!status.error) return "ok";
  return json{{"error", *status.error}};
}

namespace {

// `json` keeps object keys in a sorted map, which is the byte order the record needs; values
// that arrive key-ordered are converted into it at every level.
json sorted(const nlohmann::ordered_json& value) { return json(value); }

json sorted(const JsonObject& object) {
  // Started as an object so that an empty input is written as {} and not as null.
  json out = json::object();
  for (const auto& [key, value] : object) out[key] = sorted(value.value());
  return out;
}

template <class T>
void put(json& out, const char* key, const std::optional<T>& value) {
  // An empty optional adds no key at all, so a missing key means "not known", while a stored false
  // or 0 is still written.
  if (value) out[key] = *value;
}

json to_json(const fields::InsertionOutcome& f) {
  json out = json::object();
  out["result"] = f.result;
  put(out, "reason", f.reason);
  put(out, "detail", f.detail);
  put(out, "method", f.method);
  put(out, "targetApp", f.target_app);
  put(out, "targetFound", f.target_found);
  put(out, "targetResolved", f.target_resolved);
  put(out, "targetHandleMatch", f.target_handle_match);
  put(out, "windowClass", f.window_class);
  put(out, "focusClass", f.focus_class);
  put(out, "caret", f.caret);
  put(out, "foregroundAtDispatch", f.foreground_at_dispatch);
  put(out, "fieldPrepared", f.field_prepared);
  put(out, "confirmMode", f.confirm_mode);
  put(out, "insertMs", f.insert_ms);
  return out;
}

json to_json(const fields::AppStarted& f) {
  json screens = json::array();
  for (const auto& s : f.screens) {
    // JSON has no form for infinity or NaN, so such a factor is written as null.
    screens.push_back({{"width", s.width},
                       {"height", s.height},
                       {"scaleFactor", std::isfinite(s.scale_factor) ? json(s.scale_factor) : json(nullptr)}});
  }
  json out = {{"appVersion", f.app_version}, {"buildDate", f.build_date}, {"os", f.os}, {"arch", f.arch}};
  put(out, "sessionType", f.session_type);
  put(out, "language", f.language);
  out["screens"] = std::move(screens);
  out["platformFacts"] = sorted(f.platform_facts);
  return out;
}

json to_json(const fields::Capabilities& f) {
  return {{"capabilities", sorted(f.capabilities.value())}, {"disabledReasons", sorted(f.disabled_reasons)}};
}

template <class Timing>
json timing_json(const Timing& f) {
  return {{"name", f.name}, {"durationMs", f.duration_ms}, {"status", serialize_call_status(f.status)}};
}
json to_json(const fields::CommandTiming& f) { return timing_json(f); }
json to_json(const fields::OperationTiming& f) { return timing_json(f); }

// nlohmann reads a braced list as an object when each element is a pair that starts with a string.
// An element that breaks this pattern would turn the whole value into an array.
json to_json(const fields::WindowEvent& f) { return {{"label", f.label}, {"event", f.event}}; }

json to_json(const fields::ShortcutEvent& f) {
  return {{"shortcut", f.shortcut}, {"action", f.action}, {"status", serialize_call_status(f.status)}};
}

json to_json(const fields::HttpCall& f) {
  json out = {{"method", f.method}, {"host", f.host}, {"path", f.path}, {"durationMs", f.duration_ms}};
  put(out, "statusCode", f.status_code);
  return out;
}

json to_json(const fields::OperationStatus& f) {
  return {{"operation", f.operation}, {"status", serialize_call_status(f.status)}};
}

json to_json(const fields::UpdateStep& f) {
  json out = {{"operation", f.operation}, {"status", serialize_call_status(f.status)}};
  put(out, "version", f.version);
  return out;
}

json to_json(const fields::PanicInfo& f) { return {{"backtrace", f.backtrace}}; }
json to_json(const fields::SourceTag& f) { return {{"source", f.source}}; }

json to_json(const fields::DictationMetrics& f) {
  json stages = json::array();
  for (const auto& s : f.server_stages) stages.push_back({{"name", s.name}, {"kind", s.kind}, {"ms", s.ms}});
  json out = {{"recordingId", f.recording_id},
              {"slot", f.slot},
              {"audioDurationMs", f.audio_duration_ms},
              {"audioBytes", f.audio_bytes},
              {"audioFormat", f.audio_format},
              {"stopToRequestMs", f.stop_to_request_ms},
              {"serverStages", std::move(stages)},
              {"status", serialize_call_status(f.status)}};
  put(out, "uploadMs", f.upload_ms);
  put(out, "serverTotalMs", f.server_total_ms);
  // "phases" is left out when there are none, unlike "serverStages", which is then written as an
  // empty array.
  if (!f.phases.empty()) {
    json phases = json::array();
    for (const auto& p : f.phases) phases.push_back({{"name", p.name}, {"atMs", p.at_ms}});
    out["phases"] = std::move(phases);
  }
  put(out, "insertMs", f.insert_ms);
  put(out, "totalLatencyMs", f.total_latency_ms);
  put(out, "insertResult", f.insert_result);
  put(out, "targetApp", f.target_app);
  return out;
}

void dump_into(std::string& out, const json& value) {
  // The indent of -1 keeps the value on one line, and line breaks inside strings are escaped, so a
  // record cannot spill over into a second line of the log. Invalid UTF-8 is replaced; with the
  // default handler dump() would throw and the record would be lost.
  out += value.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

}  // namespace

json serialize_diagnostic_fields(const DiagnosticFields& fields) {
  // Each alternative of the variant needs a to_json overload; adding one without it does not
  // compile.
  return std::visit([](const auto& f) { return to_json(f); }, fields);
}

util::Result<void> serialize_diagnostic_record(const DiagnosticRecord& record, std::string& out) {
  // Marks where this record begins, as `out` may already hold other text.
  const auto start = out.size();
  try {
    // `key` goes out as raw text with its brace or comma, colon and quotes; the value alone passes
    // through the JSON escaping. Building one json object instead would sort these keys.
    auto text = [&](const char* key, std::string_view value) {
      out += key;
      dump_into(out, json(value));
    };
    text("{\"timestamp\":", record.timestamp);
    text(",\"level\":", level_name(record.level));
    text(",\"category\":", category_name(record.category));
    text(",\"module\":", record.module);
    text(",\"app_version\":", record.app_version);
    text(",\"platform\":", record.platform);
    text(",\"session_id\":", record.session_id);
    text(",\"message\":", record.message);
    out += ",\"fields\":";
    dump_into(out, serialize_diagnostic_fields(record.fields));
    out += '}';
    return {};
  } catch (const std::exception& e) {
    // Cuts off the half-written record, so the caller's buffer is as it was before the call.
    out.resize(start);
    return util::fail(e.what());
  }
}

std::string format_rfc3339_utc(util::Clock::WallTime time) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day is not negative even before 1970: one
  // millisecond before the epoch becomes 23:59:59.999 on 31 December 1969. Microseconds are cut
  // off, not rounded.
  auto ms = floor<milliseconds>(time);
  auto day = floor<days>(ms);
  year_month_day date{day};
  hh_mm_ss clock{ms - day};
  // Written digit by digit: this runs on every logging call.
  std::string out = "0000-00-00T00:00:00.000Z";
  // Fills `width` places from right to left, starting at `at + width - 1`. put(20, 7, 3) writes 7
  // at index 22 and zeros at 21 and 20, which gives ".007Z". Digits beyond the width are dropped,
  // so the text keeps its 24 characters and the separators of the template stay in place.
  auto put = [&](std::size_t at, long long value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, static_cast<int>(date.year()), 4);
  put(5, static_cast<unsigned>(date.month()), 2);
  put(8, static_cast<unsigned>(date.day()), 2);
  put(11, clock.hours().count(), 2);
  put(14, clock.minutes().count(), 2);
  put(17, clock.seconds().count(), 2);
  put(20, clock.subseconds().count(), 3);
  return out;
}

}  // namespace ruva::system::diagnostics
