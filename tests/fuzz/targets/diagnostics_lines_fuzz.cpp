// The diagnostics log read back: its lines, the two keys the upload selection reads, the time
// stamps pruning reads, the level and category names, and the masking of what is uploaded.
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_target.hpp"
#include "system/diagnostics/log_file.hpp"
#include "system/diagnostics/upload_filter.hpp"
#include "util/json.hpp"
#include "util/utf.hpp"

using namespace ruva;
using namespace ruva::system::diagnostics;
namespace fs = std::filesystem;

namespace {

fs::path log_path;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void upload_record(std::string_view line) {
  auto record = read_upload_record(line);
  // Checked against the whole value read strictly (repeated keys refused): a line that is one
  // object with the two keys holding known names is a record, and a record is such a line.
  auto strict = util::parse_json(line);
  std::optional<UploadRecord> expected;
  if (strict && strict->is_object()) {
    auto level = strict->find("level");
    auto category = strict->find("category");
    if (level != strict->end() && level->is_string() && category != strict->end() && category->is_string()) {
      auto l = parse_level_name(level->get<std::string>());
      auto c = parse_diagnostic_category(category->get<std::string>());
      if (l && c) expected = UploadRecord{*l, *c};
    }
  }
  if (expected) {
    FUZZ_CHECK(record.has_value());
    FUZZ_CHECK(record->level == expected->level && record->category == expected->category);
  }
  if (record && strict) FUZZ_CHECK(expected.has_value());
}

void timestamps(std::string_view text) {
  auto seconds = parse_rfc3339_seconds(text);
  if (seconds) {
    // Written back in UTC, the instant reads as the same second.
    using namespace std::chrono;
    sys_seconds instant{std::chrono::seconds(*seconds)};
    auto days = floor<std::chrono::days>(instant);
    year_month_day date{days};
    if (date.year() >= year{0} && date.year() <= year{9999}) {
      hh_mm_ss time{instant - days};
      auto printed = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 time.hours().count(), time.minutes().count(), time.seconds().count());
      FUZZ_CHECK(parse_rfc3339_seconds(printed) == seconds);
    }
  }
  // A line whose time stamp reads is kept exactly when it is not older than the cutoff.
  auto line = util::to_json_text(util::Json{{"timestamp", util::utf8_lossy(text)}});
  if (seconds && util::is_valid_utf8(text)) {
    FUZZ_CHECK(parse_prune_timestamp(*seconds, line));
    if (*seconds > INT64_MIN) FUZZ_CHECK(parse_prune_timestamp(*seconds - 1, line));
    if (*seconds < INT64_MAX) FUZZ_CHECK(!parse_prune_timestamp(*seconds + 1, line));
  }
  (void)parse_prune_timestamp(0, text);
}

void names(std::string_view text) {
  if (auto level = parse_log_level(text)) FUZZ_CHECK(level_name(*level) == ascii_lower(text));
  if (auto level = parse_level_name(text)) FUZZ_CHECK(level_name(*level) == text);
  if (auto category = parse_diagnostic_category(text))
    FUZZ_CHECK(category_name(*category) == text || text == "platformcall");
  if (auto category = find_upload_category(text)) {
    FUZZ_CHECK(category_name(*category) == ascii_lower(text));
    FUZZ_CHECK(canonical_category_name(text) == category_name(*category));
  } else {
    FUZZ_CHECK(!canonical_category_name(text));
  }
}

void redaction(std::string_view line) {
  // What goes out is masked once and for all: masking it again changes nothing.
  auto redacted = redact_upload_line(line);
  FUZZ_CHECK(redact_upload_line(redacted) == redacted);
}

void log_lines(std::string_view content) {
  {
    std::ofstream out(log_path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  auto lines = read_log_lines(log_path);
  FUZZ_CHECK(lines.has_value());
  std::size_t pieces = 0;
  for (std::size_t start = 0; start <= content.size();) {
    auto end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    if (end > start) ++pieces;
    start = end + 1;
  }
  FUZZ_CHECK(lines->size() == pieces);
  for (const auto& line : *lines) {
    FUZZ_CHECK(!line.empty() && line.find('\n') == std::string::npos);
    FUZZ_CHECK(util::is_valid_utf8(line));
  }
  UploadSelection selection;
  selection.policy_level = LogLevel::Trace;
  for (auto& name : default_upload_categories()) selection.categories.insert(name);
  auto batch = select_upload_batch(*lines, selection);
  std::size_t bytes = 0;
  for (const auto& entry : batch.entries) {
    FUZZ_CHECK(entry.line.size() <= kMaxUploadLineBytes);
    FUZZ_CHECK(read_upload_record(entry.line).has_value());
    FUZZ_CHECK(entry.redacted == redact_upload_line(entry.line));
    bytes += entry.redacted.size() + 1;
  }
  FUZZ_CHECK(batch.bytes == bytes);
  FUZZ_CHECK(batch.entries.size() <= 1 || batch.bytes <= kMaxUploadBatchBytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto folder = fuzz::scratch_folder("ruva-fuzz-diagnostics-");
  log_path = folder / "diagnostics.log";
  return 0;
}

FUZZ_TARGET {
  fuzz::pick_reader(data, size, {upload_record, timestamps, names, redaction, log_lines});
  return 0;
}
