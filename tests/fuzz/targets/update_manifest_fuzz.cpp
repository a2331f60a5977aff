// The release manifest a check downloads (parse_update_manifest) and the versions it compares
// (is_newer_version). The first byte picks the part.
#include <charconv>
#include <string>

#include "fuzz_target.hpp"
#include "fw/update/updater.hpp"
#include "util/json.hpp"

using namespace ruva;

namespace {

void manifest(std::string_view input) {
  std::string text(input);
  auto parsed = fw::parse_update_manifest(text);
  // The same reading as the program's other JSON, duplicate keys allowed as in any manifest.
  auto reference = util::parse_json(text, util::DuplicateKeys::Allow);
  FUZZ_CHECK(parsed.has_value() == reference.has_value());
  if (parsed) {
    FUZZ_CHECK(util::to_json_text(*parsed) == util::to_json_text(*reference));
    return;
  }
  if (parsed.error() == "the release JSON could not be read: a number is out of range") return;
  // "... syntax error at line L column C": a place inside the text (or just past its end).
  constexpr std::string_view kLead = "the release JSON could not be read: syntax error at line ";
  FUZZ_CHECK(parsed.error().starts_with(kLead));
  std::string_view where = std::string_view(parsed.error()).substr(kLead.size());
  std::size_t line = 0, column = 0;
  auto [after_line, e1] = std::from_chars(where.data(), where.data() + where.size(), line);
  FUZZ_CHECK(e1 == std::errc{});
  std::string_view rest(after_line, where.data() + where.size() - after_line);
  FUZZ_CHECK(rest.starts_with(" column "));
  rest.remove_prefix(8);
  auto [after_column, e2] = std::from_chars(rest.data(), rest.data() + rest.size(), column);
  FUZZ_CHECK(e2 == std::errc{} && after_column == rest.data() + rest.size());
  std::size_t start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    start = text.find('\n', start);
    FUZZ_CHECK(start != std::string::npos);
    ++start;
  }
  auto line_length = text.find('\n', start);
  if (line_length == std::string::npos) line_length = text.size();
  line_length -= start;
  FUZZ_CHECK(column >= 1 && column <= line_length + 1);
}

void versions(std::string_view input) {
  auto bar = input.find('|');
  auto a = input.substr(0, bar);
  auto b = bar == std::string_view::npos ? std::string_view("1.0.0") : input.substr(bar + 1);
  bool newer = fw::is_newer_version(a, b);
  FUZZ_CHECK(!fw::is_newer_version(a, a));
  if (newer) FUZZ_CHECK(!fw::is_newer_version(b, a));
  // Build metadata never decides.
  if (a.find('+') == std::string_view::npos && newer) FUZZ_CHECK(fw::is_newer_version(std::string(a) + "+build.7", b));
}

}  // namespace

FUZZ_TARGET {
  if (size == 0) return 0;
  auto input = fuzz::text(data + 1, size - 1);
  if (data[0] % 2 == 0)
    manifest(input);
  else
    versions(input);
  return 0;
}
