/*
 * Picks the log lines that may go into one upload and masks personal data in them.
 * select_upload_batch runs each line through a size check, the strict record reader, the level,
 * category and quota tests, and last the Redactor, whose output length counts toward the batch
 * limit. The Redactor scans once from left to right and copies whatever no pattern matches. Names
 * are looked up by walking the constant level and category tables, and no state is kept between
 * calls.
 */
#include "system/diagnostics/upload_filter.hpp"

#include <array>
#include <utility>

#include "system/diagnostics/json_line.hpp"

namespace ruva::system::diagnostics {

namespace {

constexpr std::array kLevels{LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug, LogLevel::Trace};

// Every category in enumeration order; all but dictation may be uploaded.
constexpr auto kCategories = [] {
  // The size must equal the number of enumerators, and the casts below rely on their values
  // running from 0 without gaps. A category beyond the twelfth would not be found by name until
  // the size is raised.
  std::array<DiagnosticCategory, 12> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<DiagnosticCategory>(i);
  return all;
}();
bool is_uploadable(DiagnosticCategory category) { return category != DiagnosticCategory::Dictation; }

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alnum(unsigned char c) { return is_letter(c) || is_digit(c); }
bool is_token(unsigned char c) { return is_alnum(c) || c == '_' || c == '-'; }
bool is_one_of(unsigned char c, std::string_view set) { return set.find(static_cast<char>(c)) != set.npos; }
// ASCII only and independent of the locale, so the bytes of a multi-byte UTF-8 character pass
// through unchanged.
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(lower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<LogLevel> parse_log_level(std::string_view text) {
  auto wanted = ascii_lower(text);
  for (auto level : kLevels)
    if (wanted == level_name(level)) return level;
  return std::nullopt;
}

util::Result<LogLevel> parse_level_name(std::string_view text) {
  for (auto level : kLevels)
    if (text == level_name(level)) return level;
  return util::fail("unknown level `" + std::string(text) + "`");
}

util::Result<DiagnosticCategory> parse_diagnostic_category(std::string_view text) {
  // An extra spelling for the same category. The selection later compares category_name of the
  // parsed value, so such a line is matched under the regular name.
  if (text == "platformcall") return DiagnosticCategory::PlatformCall;
  for (auto category : kCategories)
    if (text == category_name(category)) return category;
  return util::fail("unknown category `" + std::string(text) + "`");
}

std::optional<DiagnosticCategory> find_upload_category(std::string_view text) {
  auto wanted = ascii_lower(text);
  for (auto category : kCategories)
    if (is_uploadable(category) && wanted == category_name(category)) return category;
  return std::nullopt;
}

std::optional<std::string> canonical_category_name(std::string_view text) {
  if (auto category = find_upload_category(text)) return category_name(*category);
  return std::nullopt;
}

std::optional<std::string> first_unknown_category(std::vector<std::string>::const_iterator& position,
                                                  std::vector<std::string>::const_iterator end) {
  while (position != end) {
    // The iterator moves on before the test, so after a hit it already stands past the unknown
    // name and the next call resumes there. The reference stays good because it refers to the
    // list's element, not to the iterator.
    const auto& name = *position++;
    if (!find_upload_category(name)) return name;
  }
  return std::nullopt;
}

std::vector<std::string> default_upload_categories() {
  std::vector<std::string> names;
  for (auto category : kCategories)
    if (is_uploadable(category)) names.emplace_back(category_name(category));
  return names;
}

std::optional<UploadRecord> read_upload_record(std::string_view line) {
  static constexpr std::array<std::string_view, 2> keys{"level", "category"};
  std::array<TopLevelText, 2> found;
  // `found` runs parallel to `keys`: index 0 is the level, index 1 the category.
  if (!read_top_level_texts(line, keys, found) || !found[0].text || !found[1].text) return std::nullopt;
  auto level = parse_level_name(*found[0].text);
  auto category = parse_diagnostic_category(*found[1].text);
  if (!level || !category) return std::nullopt;
  return UploadRecord{*level, *category};
}

// ---- Redaction --------------------------------------------------------------------------------

namespace {

// The half-open range [start, end) to replace. It need not begin at the scan position: an e-mail
// address starts before its '@', a folder name after its "Users/" prefix.
struct Match {
  std::size_t start;
  std::size_t end;
  std::string_view replacement;
};

class Redactor {
 public:
  explicit Redactor(std::string_view line) : s_(line) {}

  std::string run() {
    std::string out;
    out.reserve(s_.size());
    // Everything before `mark` is already in `out`, and `p` looks ahead from there. No match may
    // start before `mark`, or the length in the append below would wrap around.
    std::size_t mark = 0;
    for (std::size_t p = 0; p < s_.size();) {
      auto match = match_at(p, mark);
      if (!match) {
        ++p;
        continue;
      }
      out.append(s_.substr(mark, match->start - mark));
      out.append(match->replacement);
      // Scanning resumes behind the match, so replaced text is not examined again. Every match
      // ends beyond `p`, which keeps the loop moving.
      mark = p = match->end;
    }
    out.append(s_.substr(mark));
    return out;
  }

 private:
  unsigned char at(std::size_t i) const { return static_cast<unsigned char>(s_[i]); }

  // The end of the run of bytes from `from` for which `in_class` holds.
  template <class Pred>
  std::size_t run_end(std::size_t from, Pred in_class) const {
    while (from < s_.size() && in_class(at(from))) ++from;
    return from;
  }

  // An address is recognised at its '@', while the other patterns are tried only at a word start.
  // In "task-12345678" the "sk-" follows a letter and is therefore not taken for a key.
  std::optional<Match> match_at(std::size_t p, std::size_t mark) const {
    if (at(p) == '@') return email(p, mark);
    if (p != 0 && is_alnum(at(p - 1))) return std::nullopt;  // not a word start
    // The order of these four does not matter, as their prefixes begin with different letters and
    // at most one can apply.
    if (auto m = user_folder(p)) return m;
    if (auto m = bearer(p)) return m;
    if (auto m = api_key(p)) return m;
    return token(p);
  }

  std::optional<Match> email(std::size_t p, std::size_t mark) const {
    // Walks back over the local part, but not past `mark`, so that a match cannot reach into text
    // already written or replaced.
    std::size_t local = p;
    while (local > mark && (is_alnum(at(local - 1)) || is_one_of(at(local - 1), "%+-._"))) --local;
    if (local == p) return std::nullopt;
    std::size_t end = run_end(p + 1, [](unsigned char c) { return is_alnum(c) || c == '.' || c == '-'; });
    while (end > p + 1 && at(end - 1) == '.') --end;
    auto domain = s_.substr(p + 1, end - (p + 1));
    auto last_dot = domain.rfind('.');
    if (last_dot == domain.npos || last_dot == 0) return std::nullopt;
    auto tld = domain.substr(last_dot + 1);
    if (tld.size() < 2) return std::nullopt;
    for (unsigned char c : tld)
      if (!is_letter(c)) return std::nullopt;
    return Match{local, end, "***@***"};
  }

  std::optional<Match> user_folder(std::size_t p) const {
    if (p == 0 || (at(p - 1) != '\\' && at(p - 1) != '/')) return std::nullopt;
    // The first prefix holds two backslashes because the line is JSON text, where a backslash in a
    // string is escaped. `C:\\Users\\name\\x` becomes `C:\\Users\\***\\x`.
    for (std::string_view prefix : {std::string_view("Users\\\\"), std::string_view("Users/"), std::string_view("home/")}) {
      if (s_.substr(p, prefix.size()) != prefix) continue;
      std::size_t name = p + prefix.size();
      // Spaces do not end the name, so a folder such as "First Last" is masked whole. The quote
      // stops the run at the end of the JSON string.
      std::size_t end = run_end(name, [](unsigned char c) { return c != '"' && c != '/' && c != '\\'; });
      if (end == name) return std::nullopt;
      return Match{name, end, "***"};
    }
    return std::nullopt;
  }

  std::optional<Match> bearer(std::size_t p) const {
    // `p` is below the size, so the subtraction cannot wrap. Eight bytes are the seven of "bearer
    // " and at least one of the credential.
    if (s_.size() - p < 8 || ascii_lower(s_.substr(p, 7)) != "bearer ") return std::nullopt;
    std::size_t end = run_end(p + 7, [](unsigned char c) { return is_alnum(c) || is_one_of(c, "+-./=_~"); });
    // Fewer than eight credential characters are taken for prose: in "bearer of news" the run is
    // "of", two long, and the text stays.
    if (end - (p + 7) < 8) return std::nullopt;
    return Match{p, end, "Bearer ***"};
  }

  std::optional<Match> api_key(std::size_t p) const {
    if (s_.substr(p, 3) != "sk-") return std::nullopt;
    std::size_t end = run_end(p + 3, is_token);
    // At least eight characters must follow the prefix, so "sk-abc" is left as it is.
    if (end - (p + 3) < 8) return std::nullopt;
    return Match{p, end, "sk-***"};
  }

  std::optional<Match> token(std::size_t p) const {
    if (s_.substr(p, 3) != "eyJ") return std::nullopt;
    // Three runs joined by dots are required, of at least 8 (prefix included), 5 and 5 characters.
    // The bounds are tested before each dot is read, as a run may end with the line.
    std::size_t first = run_end(p, is_token);
    if (first - p < 8 || first >= s_.size() || at(first) != '.') return std::nullopt;
    std::size_t second = run_end(first + 1, is_token);
    if (second - (first + 1) < 5 || second >= s_.size() || at(second) != '.') return std::nullopt;
    std::size_t third = run_end(second + 1, is_token);
    if (third - (second + 1) < 5) return std::nullopt;
    return Match{p, third, "***"};
  }

  // A view, so the line must outlive the Redactor.
  std::string_view s_;
};

}  // namespace

std::string redact_upload_line(std::string_view line) { return Redactor(line).run(); }

UploadBatch select_upload_batch(const std::vector<std::string>& lines, const UploadSelection& selection) {
  UploadBatch batch;
  for (const auto& line : lines) {
    if (line.size() > kMaxUploadLineBytes) continue;
    auto record = read_upload_record(line);
    if (!record || !selection.categories.contains(category_name(record->category))) continue;
    // Relies on the level values growing with verbosity: at policy Warn an Info line is skipped,
    // an Error line passes.
    if (static_cast<int>(record->level) > static_cast<int>(selection.policy_level)) continue;
    // This comes on top of the level test, so a panic line more verbose than the policy is dropped
    // even here.
    if (!selection.under_quota && record->level != LogLevel::Error && record->category != DiagnosticCategory::Panic)
      continue;
    auto redacted = redact_upload_line(line);
    // Stops instead of skipping, so a shorter later line cannot overtake this one. With 524,000
    // bytes collected, a redacted line of 287 still fits and one of 288 ends the batch. The first
    // entry is exempt, so one long line cannot block the upload.
    if (!batch.entries.empty() && batch.bytes + redacted.size() + 1 > kMaxUploadBatchBytes) break;
    batch.bytes += redacted.size() + 1;
    batch.entries.push_back({line, std::move(redacted)});
  }
  return batch;
}

}  // namespace ruva::system::diagnostics
