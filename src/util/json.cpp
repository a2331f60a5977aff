#include "util/json.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <map>
#include <set>
#include <vector>

#include "util/json_reading.hpp"
#include "util/well_formed.hpp"
#include "util/wtf8.hpp"

namespace ruva::util {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of the escape "\uXXXX" at `at`, or -1 when none stands there.
long escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_half(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_half(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `text` with "\ufffd" in place of each escape of a lone surrogate half, or nothing when it has
// none. JavaScript strings can hold a lone half (a cut between the halves of an emoji, a
// stream's last chunk), and JSON.stringify writes one as such an escape, which names no
// character: read as U+FFFD, the message it came in is kept instead of refused whole.
std::optional<std::string> with_lone_escapes_replaced(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  bool in_string = false;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (!in_string) {
      in_string = c == '"';
      ++at;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++at;
      continue;
    }
    if (c != '\\') {
      ++at;
      continue;
    }
    const long unit = escaped_unit(text, at);
    if (unit < 0) {
      at += 2;  // another escape (a malformed one is the parser's to refuse)
      continue;
    }
    if (is_high_half(unit) && is_low_half(escaped_unit(text, at + 6))) {
      at += 12;
      continue;
    }
    if (is_high_half(unit) || is_low_half(unit)) {
      if (!out) out.emplace().reserve(text.size());
      out->append(text.substr(copied, at - copied));
      out->append("\\ufffd");
      copied = at + 6;
    }
    at += 6;
  }
  if (out) out->append(text.substr(copied));
  return out;
}
}  // namespace

std::optional<std::string> with_lone_halves_replaced(std::string_view text) {
  auto bytes = with_encoded_halves_replaced(text);
  auto escapes = with_lone_escapes_replaced(bytes ? *bytes : text);
  return escapes ? std::move(escapes) : std::move(bytes);
}

std::expected<Json, std::string> parse_json(std::string_view text, DuplicateKeys duplicates) {
  auto read = read_json(text, duplicates);
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

namespace {
// The UTF-16 units a JSON string's raw inside names, each lone half kept as itself: two keys are
// one key as sent only when these are equal.
std::u16string key_units(std::string_view raw) {
  static constexpr std::string_view kSimple = "\"\"\\\\//b\bf\fn\nr\rt\t";
  std::u16string units;
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t escape = std::min(raw.find('\\', at), raw.size());
    units += wtf8_to_utf16(raw.substr(at, escape - at));
    if (escape + 1 >= raw.size()) break;
    if (const long unit = escaped_unit(raw, escape); unit >= 0) {
      units += static_cast<char16_t>(unit);
      at = escape + 6;
      continue;
    }
    const std::size_t simple = kSimple.find(raw[escape + 1]);
    units += static_cast<char16_t>(simple == std::string_view::npos ? raw[escape + 1] : kSimple[simple + 1]);
    at = escape + 2;
  }
  return units;
}

// The raw inside of every key of a JSON text, in the order a parser reads them (as far as the
// text is JSON).
std::vector<std::string_view> raw_keys(std::string_view text) {
  std::vector<std::string_view> keys;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '"') continue;
    const std::size_t start = ++at;
    while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
    if (at >= text.size()) break;
    const std::size_t after = text.find_first_not_of(" \t\n\r", at + 1);
    if (after != std::string_view::npos && text[after] == ':') keys.push_back(text.substr(start, at - start));
  }
  return keys;
}
}  // namespace

std::expected<Json, JsonFault> read_json(std::string_view text, DuplicateKeys duplicates) {
  const std::string_view given = text;
  auto repaired = with_lone_halves_replaced(text);
  if (repaired) text = *repaired;
  // Keys that became one only by their lone halves' replacement were two keys as sent (a page's
  // object can hold both): no repeat, and the later value is kept as with any repeat read
  // leniently. So each key read is told apart by its units as sent.
  const std::vector<std::string_view> raw =
      repaired && duplicates == DuplicateKeys::Reject ? raw_keys(given) : std::vector<std::string_view>();
  std::size_t keys_read = 0;
  std::vector<std::map<std::string, std::set<std::u16string>>> open_objects;
  std::string duplicate;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    if (duplicates == DuplicateKeys::Allow) return true;
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key: {
        auto sent = keys_read < raw.size() ? key_units(raw[keys_read]) : std::u16string();
        ++keys_read;
        if (!open_objects.back()[parsed.get<std::string>()].insert(std::move(sent)).second && duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), callback);
    if (!duplicate.empty())
      return std::unexpected(JsonFault{JsonFault::Kind::DuplicateKey, 0, "duplicate key `" + duplicate + "`"});
    return value;
  } catch (const Json::parse_error& e) {
    return std::unexpected(JsonFault{JsonFault::Kind::Syntax, e.byte, e.what()});
  } catch (const Json::exception& e) {
    return std::unexpected(JsonFault{JsonFault::Kind::OutOfRange, 0, e.what()});
  }
}

std::optional<std::int64_t> top_level_id(std::string_view text) {
  std::size_t at = 0;
  auto skip_space = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  };
  // Past the string that opens at `at`; its raw inside.
  auto string_inside = [&]() -> std::string_view {
    const std::size_t start = ++at;
    while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
    std::string_view inside = text.substr(start, std::min(at, text.size()) - start);
    ++at;
    return inside;
  };
  skip_space();
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  ++at;
  int depth = 1;
  bool key_next = true;
  while (at < text.size() && depth > 0) {
    skip_space();
    if (at >= text.size()) break;
    const char c = text[at];
    if (c == '"') {
      const bool is_key = depth == 1 && key_next;
      const std::string_view inside = string_inside();
      key_next = false;
      if (!is_key || inside != "id") continue;
      skip_space();
      if (at >= text.size() || text[at] != ':') return std::nullopt;
      ++at;
      skip_space();
      const std::size_t start = at;
      if (at < text.size() && text[at] == '-') ++at;
      const std::size_t digits = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      if (at == digits || (text[digits] == '0' && at - digits > 1)) return std::nullopt;
      std::int64_t id = 0;
      const auto read = std::from_chars(text.data() + start, text.data() + at, id);
      if (read.ec != std::errc() || read.ptr != text.data() + at) return std::nullopt;
      skip_space();
      if (at >= text.size() || (text[at] != ',' && text[at] != '}')) return std::nullopt;
      return id;
    }
    if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') --depth;
    else if (c == ',' && depth == 1) key_next = true;
    ++at;
  }
  return std::nullopt;
}

std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace ruva::util
