#pragma once
// JSON values keep their key order (what pages and records rely on). Reading can be strict:
// an object that repeats a key is then refused instead of silently keeping one of the values.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ruva::util {

using Json = nlohmann::ordered_json;

enum class DuplicateKeys { Allow, Reject };

// Parses one JSON text (surrounding whitespace allowed, nothing else after it). A lone surrogate
// half, escaped or encoded, reads as U+FFFD (util/json_reading.hpp): every text read is well-formed.
std::expected<Json, std::string> parse_json(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::Reject);

// The integer member "id" at the top level of the object `text` holds, found without reading the
// rest, so that a message that cannot be read whole can still be answered as its own. Nothing
// when `text` is no object or its "id" is no integer.
std::optional<std::int64_t> top_level_id(std::string_view text);

// Compact JSON text in key order; invalid UTF-8 in strings is replaced, never thrown on.
std::string to_json_text(const Json& value);

}  // namespace ruva::util
