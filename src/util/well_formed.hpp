#pragma once
// Every text read from outside or from our own files reads a lone surrogate half as U+FFFD, here.
// In UTF-8 a surrogate has no partner (pairs exist only in UTF-16), so each encoded one (ED A0..BF
// 80..BF, as a Windows string written out unchecked leaves it) is a lone half. Its three bytes
// become U+FFFD's three, so every byte keeps its place. JSON escapes: util/json_reading.hpp.
#include <optional>
#include <string>
#include <string_view>

namespace ruva::util {

// `bytes` with each encoded surrogate half replaced; nothing when none stands in them.
std::optional<std::string> with_encoded_halves_replaced(std::string_view bytes);

// `bytes` as UTF-8 text with each encoded surrogate half read as U+FFFD; nothing when they are
// malformed otherwise.
std::optional<std::string> read_utf8_text(std::string_view bytes);

}  // namespace ruva::util
