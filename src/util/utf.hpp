#pragma once
// UTF-8 <-> UTF-16 as Windows strings need it. The strict forms refuse malformed input;
// the lossy forms put U+FFFD in place of each malformed sequence.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ruva::util {

std::expected<std::u16string, std::string> utf8_to_utf16(std::string_view text);
std::expected<std::string, std::string> utf16_to_utf8(std::u16string_view text);
std::string utf16_to_utf8_lossy(std::u16string_view text);
bool is_valid_utf8(std::string_view bytes);
// Valid UTF-8 of `bytes`, with U+FFFD for each malformed sequence.
std::string utf8_lossy(std::string_view bytes);

// `bytes` in the character encoding named `charset` (a label such as "ISO-8859-1", compared
// without regard to case) as UTF-8, with U+FFFD for each malformed sequence. An empty or unknown
// label reads as UTF-8.
std::string decode_text_lossy(std::string_view bytes, std::string_view charset);

// `text` without the Unicode white space (White_Space property) at both ends.
std::string_view trim_whitespace(std::string_view text);
// `text` without the Unicode white space at its end.
std::string_view trim_whitespace_end(std::string_view text);
// The pieces of `text` between runs of Unicode white space; never an empty piece.
std::vector<std::string_view> split_whitespace(std::string_view text);

}  // namespace ruva::util
