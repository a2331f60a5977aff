#pragma once
// What the fitting rules need from Unicode beyond the public face in characters.hpp: given by ICU
// where the build has it, and by tables taken from the same ICU where it does not.
#include <cstddef>
#include <optional>
#include <string_view>

namespace ruva::input::adaptation::unicode {

bool is_lowercase(char32_t c);
bool is_uppercase(char32_t c);
// Line_Break SA: scripts written without spaces between words (Thai, Lao, Khmer, Myanmar, ...).
bool breaks_in_complex_context(char32_t c);
// Script Han, Hiragana or Katakana.
bool is_han_or_kana(char32_t c);

// Extended grapheme clusters of a UTF-8 text, at byte offsets. No answer when the segmentation
// is not available.
std::optional<std::size_t> last_grapheme_start(std::string_view text);
std::optional<bool> is_grapheme_boundary(std::string_view text, std::size_t at);

}  // namespace ruva::input::adaptation::unicode
