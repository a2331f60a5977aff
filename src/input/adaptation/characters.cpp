#include "input/adaptation/characters.hpp"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>

namespace ruva::input::adaptation {

namespace {

struct Range {
  char32_t first, last;
};

constexpr std::array<char32_t, 15> kClausePunctuation = {
    U'!', U',', U'.', U':', U';', U'?', 0x060C, 0x061B, 0x061F, 0x0964, 0x0965, 0x3001, 0x3002, 0xFF01, 0xFF1F};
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
constexpr std::array<char32_t, 5> kJoinersBefore = {U'-', 0x2013, 0x2014, U'\'', 0x2019};
constexpr std::array<char32_t, 3> kJoinersAfter = {U'-', U'\'', 0x2019};
constexpr std::array<char32_t, 6> kEdgeWordTrailingPunctuation = {U'.', U',', U';', U':', U'!', U'?'};

template <std::size_t N>
bool member(const std::array<char32_t, N>& table, char32_t c) {
  return std::ranges::find(table, c) != table.end();
}

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool has_property(char32_t c, UProperty property) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0;
}

// A malformed sequence reads as U+FFFD (ICU gives a negative value for it).
char32_t checked(UChar32 c) { return c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c); }

const char* bytes(std::string_view text) { return text.data(); }
std::int32_t length(std::string_view text) { return static_cast<std::int32_t>(text.size()); }

// One character break iterator per thread, over a UTF-8 text without copying it; its indices
// are byte offsets. Creating one loads the rules, so it is kept.
class GraphemeSegmenter {
 public:
  explicit GraphemeSegmenter(std::string_view text) {
    if (iterator() == nullptr) return;
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&text_, bytes(text), length(text), &status);
    if (U_FAILURE(status)) return;
    iterator()->setText(&text_, status);
    ready_ = U_SUCCESS(status);
  }
  ~GraphemeSegmenter() { utext_close(&text_); }
  GraphemeSegmenter(const GraphemeSegmenter&) = delete;
  GraphemeSegmenter& operator=(const GraphemeSegmenter&) = delete;

  bool ready() const { return ready_; }
  icu::BreakIterator& operator*() const { return *iterator(); }

 private:
  static icu::BreakIterator* iterator() {
    thread_local std::unique_ptr<icu::BreakIterator> kept = [] {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::BreakIterator> created(
          icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
      if (U_FAILURE(status)) created.reset();
      return created;
    }();
    return kept.get();
  }

  UText text_ = UTEXT_INITIALIZER;
  bool ready_ = false;
};

enum class Case { Upper, Lower };

std::string case_mapped(std::string_view text, Case target) {
  std::string mapped;
  icu::StringByteSink<std::string> sink(&mapped, length(text));
  const icu::StringPiece source(bytes(text), length(text));
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: no Turkish, Lithuanian or other language rules.
  if (target == Case::Upper)
    icu::CaseMap::utf8ToUpper("", 0, source, sink, nullptr, status);
  else
    icu::CaseMap::utf8ToLower("", 0, source, sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return mapped;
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

bool is_alphabetic(char32_t c) { return has_property(c, UCHAR_ALPHABETIC); }
bool is_white_space(char32_t c) { return has_property(c, UCHAR_WHITE_SPACE); }
bool is_numeric(char32_t c) {
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_letter(char32_t c) { return is_ascii_letter(c) || (c >= 0x00AA && is_alphabetic(c)); }

bool is_spaced_letter(char32_t c) {
  if (!is_letter(c)) return false;
  const UChar32 point = static_cast<UChar32>(c);
  if (u_getIntPropertyValue(point, UCHAR_LINE_BREAK) == U_LB_COMPLEX_CONTEXT) return false;
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(point, &status);
  return U_FAILURE(status) || (script != USCRIPT_HAN && script != USCRIPT_HIRAGANA && script != USCRIPT_KATAKANA);
}

bool is_word_char(char32_t c) { return is_ascii_digit(c) || is_spaced_letter(c) || (c >= 0x00B2 && is_numeric(c)); }

bool is_lowercase_start(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= 0x00AA && has_property(c, UCHAR_LOWERCASE));
}
bool is_uppercase_start(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= 0x00C0 && has_property(c, UCHAR_UPPERCASE));
}

CodePoint code_point_at(std::string_view text, std::size_t at) {
  std::int32_t next = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(bytes(text), next, length(text), c);
  return {checked(c), static_cast<std::size_t>(next) - at};
}

std::optional<CodePoint> first_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return code_point_at(text, 0);
}

std::optional<CodePoint> last_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int32_t start = length(text);
  UChar32 c = 0;
  U8_PREV(bytes(text), 0, start, c);
  return CodePoint{checked(c), text.size() - static_cast<std::size_t>(start)};
}

std::optional<char32_t> edge_char(std::string_view text, Edge edge) {
  if (text.empty()) return std::nullopt;
  // The first cluster starts where the text does.
  if (edge == Edge::Start) return code_point_at(text, 0).value;
  GraphemeSegmenter segments(text);
  if (!segments.ready()) return last_code_point(text)->value;
  (*segments).last();
  const std::int32_t start = (*segments).previous();
  if (start < 0 || static_cast<std::size_t>(start) >= text.size()) return last_code_point(text)->value;
  return code_point_at(text, static_cast<std::size_t>(start)).value;
}

bool joins_within_grapheme(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  std::string joined;
  joined.reserve(a.size() + b.size());
  joined.append(a).append(b);
  GraphemeSegmenter segments(joined);
  // Without segmentation a seam cannot be shown to be clean; the caller then changes nothing.
  if (!segments.ready()) return true;
  return !(*segments).isBoundary(static_cast<std::int32_t>(a.size()));
}

std::string to_upper(std::string_view text) {
  return case_mapped(text, Case::Upper);
}

std::string to_lower(std::string_view text) {
  return case_mapped(text, Case::Lower);
}

std::string to_utf8(char32_t c) {
  char units[U8_MAX_LENGTH];
  std::int32_t size = 0;
  UBool failed = false;
  U8_APPEND(units, size, U8_MAX_LENGTH, static_cast<UChar32>(c), failed);
  if (failed) return "\xEF\xBF\xBD";
  return std::string(units, static_cast<std::size_t>(size));
}

}  // namespace ruva::input::adaptation
