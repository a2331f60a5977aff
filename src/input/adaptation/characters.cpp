/*
 * Classifies characters and converts between UTF-8 and code points, resting on the Unicode
 * property and segmentation functions for what its small tables do not cover. Decoding is
 * tolerant: malformed bytes become U+FFFD and a read takes at least one byte, so loops that
 * advance by the returned size reach the end of the text. The readers for text ends build on that
 * decoder, and the grapheme functions fall back to a cautious answer when segmentation is
 * unavailable.
 */
#include "input/adaptation/characters.hpp"

#include <algorithm>
#include <array>

#include "input/adaptation/unicode_data.hpp"

namespace ruva::input::adaptation {

namespace {

// Both ends belong to the range.
struct Range {
  char32_t first, last;
};

constexpr char32_t kReplacement = 0xFFFD;

constexpr std::array<char32_t, 15> kClausePunctuation = {
    U'!', U',', U'.', U':', U';', U'?', 0x060C, 0x061B, 0x061F, 0x0964, 0x0965, 0x3001, 0x3002, 0xFF01, 0xFF1F};
// The period is missing on purpose: it may close an abbreviation, so starts_sentence judges it by
// the word before it. The newline makes a fresh line count as a sentence start.
constexpr std::array<char32_t, 9> kSentenceTerminators = {U'!',    U'?',    0xFF01, 0xFF1F, 0x061F,
                                                          0x3002, 0x0964, 0x0965, U'\n'};
constexpr std::array<char32_t, 4> kSentenceContinuers = {U',', U';', 0x060C, 0x061B};
constexpr std::array<char32_t, 12> kCodeLike = {U'#', U'*', U'/', U'<', U'=', U'>',
                                                U'\\', U'_', U'{', U'|', U'}', U'@'};
constexpr char32_t kGraveAccent = U'`';
constexpr std::array<Range, 6> kSpecialSpaces = {{{0x0009, 0x0009},
                                                  {0x00A0, 0x00A0},
                                                  {0x2009, 0x2009},
                                                  {0x200B, 0x200F},
                                                  {0x202A, 0x202F},
                                                  {0x2060, 0x206F}}};
// U+2013 and U+2014 are in this table but not in the next one: a dash before the join keeps the
// spacing as it is, a dash after it does not.
constexpr std::array<char32_t, 5> kJoinersBefore = {U'-', 0x2013, 0x2014, U'\'', 0x2019};
constexpr std::array<char32_t, 3> kJoinersAfter = {U'-', U'\'', 0x2019};
constexpr std::array<char32_t, 6> kEdgeWordTrailingPunctuation = {U'.', U',', U';', U':', U'!', U'?'};

// A linear search, so the tables need no particular order.
template <std::size_t N>
bool member(const std::array<char32_t, N>& table, char32_t c) {
  return std::ranges::find(table, c) != table.end();
}

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool is_trail(unsigned char b) { return (b & 0xC0) == 0x80; }

// The range the byte after a lead byte must fall in: it rules out overlong forms, surrogates
// and values above U+10FFFF.
struct SecondByte {
  unsigned char low, high;
};
// For example, 0xED 0xA0 would begin the surrogate U+D800, 0xF4 0x90 would begin U+110000, and
// 0xE0 0x80 would spell a value that fits in fewer bytes.
SecondByte second_byte(unsigned char lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

}  // namespace

bool is_clause_punctuation(char32_t c) { return member(kClausePunctuation, c); }
bool is_sentence_terminator(char32_t c) { return member(kSentenceTerminators, c); }
bool is_sentence_continuer(char32_t c) { return member(kSentenceContinuers, c); }
bool is_code_like(char32_t c) { return c == kGraveAccent || member(kCodeLike, c); }
bool is_special_space(char32_t c) {
  return std::ranges::any_of(kSpecialSpaces, [c](Range r) { return c >= r.first && c <= r.last; });
}
bool is_joiner_before(char32_t c) { return member(kJoinersBefore, c); }
bool is_joiner_after(char32_t c) { return member(kJoinersAfter, c); }
bool is_edge_word_trailing_punctuation(char32_t c) { return member(kEdgeWordTrailingPunctuation, c); }

bool is_letter(char32_t c) { return is_ascii_letter(c) || (c >= 0x00AA && is_alphabetic(c)); }

// Letters of scripts written without spaces are excluded here, which is why needs_space adds
// nothing beside them.
bool is_spaced_letter(char32_t c) {
  return is_letter(c) && !unicode::breaks_in_complex_context(c) && !unicode::is_han_or_kana(c);
}

// ASCII digits are tested directly; U+00B2 is the first numeric character beyond them, so lower
// values skip the property lookup. The bounds 0x00AA and 0x00C0 in the neighbouring tests serve
// the same end.
bool is_word_char(char32_t c) { return is_ascii_digit(c) || is_spaced_letter(c) || (c >= 0x00B2 && is_numeric(c)); }

bool is_lowercase_start(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= 0x00AA && unicode::is_lowercase(c));
}
bool is_uppercase_start(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= 0x00C0 && unicode::is_uppercase(c));
}

// A malformed sequence is its longest start that some well-formed sequence has (at least one
// byte), and reads as one U+FFFD.
CodePoint code_point_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t trails = 0;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trails = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trails = 2;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trails = 3;
    value = lead & 0x07;
  } else {
    // A stray trail byte, 0xC0, 0xC1 or anything from 0xF5 up cannot begin a sequence.
    return {kReplacement, 1};
  }
  std::size_t size = 1;
  for (std::size_t i = 1; i <= trails; ++i) {
    if (at + i >= text.size()) return {kReplacement, size};
    const auto byte = static_cast<unsigned char>(text[at + i]);
    const SecondByte range = i == 1 ? second_byte(lead) : SecondByte{0x80, 0xBF};
    // The offending byte is not consumed, so E2 41 reads as U+FFFD of size 1 and the next read
    // finds "A".
    if (byte < range.low || byte > range.high) return {kReplacement, size};
    value = (value << 6) | (byte & 0x3F);
    ++size;
  }
  return {value, size};
}

std::optional<CodePoint> first_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return code_point_at(text, 0);
}

// The last code point is the one that a read from its lead byte ends at the end of the text
// with; a trail byte that no such read covers is one U+FFFD by itself.
std::optional<CodePoint> last_code_point(std::string_view text) {
  // Steps back over at most three trail bytes, then reads forward and accepts the result if it
  // ends exactly at the end. In "A" followed by 0x80 the read from "A" covers one byte of two, so
  // the stray byte is reported alone.
  if (text.empty()) return std::nullopt;
  const std::size_t end = text.size();
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && is_trail(static_cast<unsigned char>(text[start]))) --start;
  const CodePoint read = code_point_at(text, start);
  if (start + read.size == end) return read;
  return CodePoint{kReplacement, 1};
}

std::optional<char32_t> edge_char(std::string_view text, Edge edge) {
  if (text.empty()) return std::nullopt;
  // The first cluster starts where the text does.
  if (edge == Edge::Start) return code_point_at(text, 0).value;
  // Yields the base of the last cluster: for "e" followed by U+0301 the answer is "e", which a
  // word test recognises, and not the accent. Without segmentation the last code point has to do.
  const auto start = unicode::last_grapheme_start(text);
  if (!start || *start >= text.size()) return last_code_point(text)->value;
  return code_point_at(text, *start).value;
}

// The two texts are joined into one because a boundary depends on the characters on both sides of
// it. An empty side has no seam and gives false.
bool joins_within_grapheme(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  std::string joined;
  joined.reserve(a.size() + b.size());
  joined.append(a).append(b);
  // Without segmentation a seam cannot be shown to be clean; the caller then changes nothing.
  const auto boundary = unicode::is_grapheme_boundary(joined, a.size());
  return !boundary.value_or(false);
}

// U+0131 becomes C4 B1: 0x131 >> 6 is 4 and the low six bits are 0x31.
std::string to_utf8(char32_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  if (c < 0x800) return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  // Must precede the three-byte case, which would otherwise encode surrogates; they turn into
  // U+FFFD, as do values above U+10FFFF.
  if (c >= 0xD800 && c <= 0xDFFF) return "\xEF\xBF\xBD";
  if (c < 0x10000)
    return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
  if (c <= 0x10FFFF)
    return {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  return "\xEF\xBF\xBD";
}

}  // namespace ruva::input::adaptation
