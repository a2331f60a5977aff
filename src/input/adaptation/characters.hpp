#pragma once
// Characters as the fitting rules see them: the fixed classes, the Unicode properties they use,
// code points at the ends of UTF-8 texts, grapheme clusters at a seam, and full case mapping in
// the root locale. Texts are UTF-8; a malformed byte sequence counts as one U+FFFD.
#include <optional>
#include <string>
#include <string_view>

namespace ruva::input::adaptation {

enum class Edge { Start, End };

// The fixed classes.
bool is_clause_punctuation(char32_t c);
bool is_sentence_terminator(char32_t c);
bool is_sentence_continuer(char32_t c);
bool is_code_like(char32_t c);
bool is_special_space(char32_t c);
bool is_joiner_before(char32_t c);  // at the end of the text before a join
bool is_joiner_after(char32_t c);   // at the start of the text after a join
bool is_edge_word_trailing_punctuation(char32_t c);

// Unicode properties; Numeric is general category Nd, Nl or No.
bool is_alphabetic(char32_t c);
bool is_white_space(char32_t c);
bool is_numeric(char32_t c);

// A letter that is written with spaces between words: not a Thai-like letter (Line_Break SA), nor
// a Han, Hiragana or Katakana one.
bool is_spaced_letter(char32_t c);
bool is_word_char(char32_t c);
// An ASCII letter or an Alphabetic character from U+00AA on.
bool is_letter(char32_t c);
bool is_lowercase_start(char32_t c);
bool is_uppercase_start(char32_t c);

// A code point and the bytes it takes.
struct CodePoint {
  char32_t value;
  std::size_t size;
};
std::optional<CodePoint> first_code_point(std::string_view text);
std::optional<CodePoint> last_code_point(std::string_view text);
// The code point of `text` at byte `at`, which starts one.
CodePoint code_point_at(std::string_view text, std::size_t at);

// The first code point of the first (Start) or the last (End) extended grapheme cluster.
std::optional<char32_t> edge_char(std::string_view text, Edge edge);
// True when `a` followed by `b` has no grapheme cluster boundary where `b` begins.
bool joins_within_grapheme(std::string_view a, std::string_view b);

// Full Unicode case mappings in the root locale (never a language's own rules).
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);
std::string to_utf8(char32_t c);

}  // namespace ruva::input::adaptation
