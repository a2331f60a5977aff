#pragma once
// What of the log may leave the machine: the strict record reader, the selection of one upload
// batch under the server's policy, the masking of personal data and credentials, and the name
// functions the policy needs. Pure computation on texts.
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "system/diagnostics/records.hpp"
#include "util/result.hpp"

namespace ruva::system::diagnostics {

inline constexpr std::size_t kMaxUploadLineBytes = 61'440;  // longer lines are never uploaded
inline constexpr std::size_t kMaxUploadBatchBytes = 524'288;

// The level whose name equals `text` ignoring ASCII case; nothing else (no trimming).
std::optional<LogLevel> parse_log_level(std::string_view text);
// Exact lower-case names, as the record reader accepts them ("platformcall" too, for the category).
util::Result<LogLevel> parse_level_name(std::string_view text);
util::Result<DiagnosticCategory> parse_diagnostic_category(std::string_view text);

// The first uploadable category (every one but dictation) named `text` ignoring ASCII case.
std::optional<DiagnosticCategory> find_upload_category(std::string_view text);
std::optional<std::string> canonical_category_name(std::string_view text);
// Advances `position` to the next name that is no uploadable category and answers it; nothing
// at `end`. Called repeatedly it yields every unknown name in list order.
std::optional<std::string> first_unknown_category(std::vector<std::string>::const_iterator& position,
                                                  std::vector<std::string>::const_iterator end);
// The eleven uploadable category names in enumeration order, "startup" first.
std::vector<std::string> default_upload_categories();

// The two keys of a log line that the selection reads.
struct UploadRecord {
  LogLevel level;
  DiagnosticCategory category;
};
// Nothing unless the line is one object with "level" and "category" exactly once each, holding
// known names, and nothing but white space after it.
std::optional<UploadRecord> read_upload_record(std::string_view line);

// Masks e-mail addresses, user folder names, bearer credentials, API keys and tokens.
std::string redact_upload_line(std::string_view line);

struct UploadBatchEntry {
  std::string line;      // as read from the log
  std::string redacted;  // as sent
};
struct UploadBatch {
  std::vector<UploadBatchEntry> entries;
  std::size_t bytes = 0;  // the redacted lengths plus one line feed each
};

struct UploadSelection {
  LogLevel policy_level = LogLevel::Warn;         // a line passes at this level or less verbose
  std::set<std::string, std::less<>> categories;  // allowed names, compared exactly
  bool under_quota = true;                        // else only error and panic lines pass
};
// The lines of the next upload, in file order, within the batch limit.
UploadBatch select_upload_batch(const std::vector<std::string>& lines, const UploadSelection& selection);

}  // namespace ruva::system::diagnostics
