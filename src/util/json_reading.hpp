#pragma once
// Reading JSON where parse_json's answer is not enough, the same way: where a refused text stops
// being JSON, or the text to read events from.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace ruva::util {

// Why a text is not read: `byte` counts from 1 to the byte the reader stopped at (past the end for
// a text cut short), for syntax faults only; `message` is parse_json's.
struct JsonFault {
  enum class Kind { Syntax, OutOfRange, DuplicateKey } kind;
  std::size_t byte = 0;
  std::string message;
};
std::expected<Json, JsonFault> read_json(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::Reject);

// `text` as parse_json reads it: each lone surrogate half, escaped ("\ud800", which names no
// character) or encoded (util/well_formed.hpp), made U+FFFD's; nothing when it holds none. Every
// byte keeps its place. Two keys that differ only by such halves read as one key holding the later
// value; being two keys as sent, they are no repeat that a strict reading refuses.
std::optional<std::string> with_lone_halves_replaced(std::string_view text);

}  // namespace ruva::util
