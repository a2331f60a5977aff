#pragma once
// JSON values keep their key order (what pages and records rely on). Reading can be strict:
// an object that repeats a key is then refused instead of silently keeping one of the values.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ruva::util {

using Json = nlohmann::ordered_json;

enum class DuplicateKeys { Allow, Reject };

// Parses one JSON text (surrounding whitespace allowed, nothing else after it).
std::expected<Json, std::string> parse_json(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::Reject);

// Compact JSON text in key order; invalid UTF-8 in strings is replaced, never thrown on.
std::string to_json_text(const Json& value);

}  // namespace ruva::util
