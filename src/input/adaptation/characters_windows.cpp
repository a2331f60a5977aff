// The Unicode answers without ICU, from tables made from the ICU the Linux build links
// (scripts/make_character_tables.cpp), so both builds fit text alike. Windows' own text functions
// are not enough here: they have no grapheme clusters, no line-break classes or scripts, their
// character types are not the Unicode properties, and their case mapping is one character to one.
#include <algorithm>
#include <string>

#include "input/adaptation/characters.hpp"
#include "input/adaptation/unicode_data.hpp"

namespace ruva::input::adaptation {

namespace {

struct Range {
  char32_t first, last;
};

// Grapheme_Cluster_Break classes; Other is every code point not listed.
enum class Gcb : unsigned char {
  Other, Control, CR, Extend, L, LF, LV, LVT, T, V, SpacingMark, Prepend, RegionalIndicator, Zwj
};

struct ClassRange {
  char32_t first, last;
  Gcb value;
};

// A full mapping takes up to three code points; unused places are 0.
struct CaseMapping {
  char32_t from;
  char32_t to[3];
};

#include "input/adaptation/character_tables.inc"

template <std::size_t N>
bool in(const Range (&table)[N], char32_t c) {
  const auto* found = std::upper_bound(std::begin(table), std::end(table), c,
                                       [](char32_t value, const Range& r) { return value < r.first; });
  return found != std::begin(table) && c <= (found - 1)->last;
}

constexpr char32_t kHangulFirst = 0xAC00, kHangulLast = 0xD7A3, kHangulTrailing = 28;

Gcb grapheme_class(char32_t c) {
  if (c >= kHangulFirst && c <= kHangulLast) return (c - kHangulFirst) % kHangulTrailing == 0 ? Gcb::LV : Gcb::LVT;
  const auto* found = std::upper_bound(std::begin(kGraphemeClasses), std::end(kGraphemeClasses), c,
                                       [](char32_t value, const ClassRange& r) { return value < r.first; });
  if (found == std::begin(kGraphemeClasses) || c > (found - 1)->last) return Gcb::Other;
  return (found - 1)->value;
}

bool is_line_break(Gcb g) { return g == Gcb::Control || g == Gcb::CR || g == Gcb::LF; }

// What the rules look back at before a code point: the class of the one before it, how many
// regional indicators run up to it, and whether a pictograph, extenders and a joiner precede it.
struct Behind {
  Gcb previous;
  std::size_t indicators;
  bool joined_pictograph;
};

// Whether no cluster boundary falls before a code point of class `current`; the rules of
// extended grapheme clusters in their order.
bool joins(const Behind& behind, Gcb current, bool pictograph) {
  const Gcb previous = behind.previous;
  if (previous == Gcb::CR && current == Gcb::LF) return true;
  if (is_line_break(previous) || is_line_break(current)) return false;
  if (previous == Gcb::L && (current == Gcb::L || current == Gcb::V || current == Gcb::LV || current == Gcb::LVT))
    return true;
  if ((previous == Gcb::LV || previous == Gcb::V) && (current == Gcb::V || current == Gcb::T)) return true;
  if ((previous == Gcb::LVT || previous == Gcb::T) && current == Gcb::T) return true;
  if (current == Gcb::Extend || current == Gcb::Zwj || current == Gcb::SpacingMark) return true;
  if (previous == Gcb::Prepend) return true;
  if (behind.joined_pictograph && pictograph) return true;
  // Regional indicators pair up from the start of their run.
  return previous == Gcb::RegionalIndicator && current == Gcb::RegionalIndicator && behind.indicators % 2 == 1;
}

// Calls `on_start` with the byte offset of each extended grapheme cluster of `text` after the first.
template <class OnStart>
void each_later_cluster_start(std::string_view text, OnStart on_start) {
  if (text.empty()) return;
  const CodePoint first = code_point_at(text, 0);
  Behind behind{grapheme_class(first.value), 0, false};
  behind.indicators = behind.previous == Gcb::RegionalIndicator ? 1 : 0;
  bool pictograph_run = in(kExtendedPictographic, first.value);  // a pictograph, then extenders
  for (std::size_t at = first.size; at < text.size();) {
    const CodePoint c = code_point_at(text, at);
    const Gcb current = grapheme_class(c.value);
    const bool pictograph = in(kExtendedPictographic, c.value);
    if (!joins(behind, current, pictograph)) on_start(at);
    behind.joined_pictograph = pictograph_run && current == Gcb::Zwj;
    pictograph_run = pictograph || (pictograph_run && current == Gcb::Extend);
    behind.indicators = current == Gcb::RegionalIndicator ? behind.indicators + 1 : 0;
    behind.previous = current;
    at += c.size;
  }
}

const CaseMapping* mapping(const CaseMapping* begin, const CaseMapping* end, char32_t c) {
  const auto* found =
      std::lower_bound(begin, end, c, [](const CaseMapping& m, char32_t value) { return m.from < value; });
  return found != end && found->from == c ? found : nullptr;
}

constexpr char32_t kCapitalSigma = 0x03A3, kFinalSigma = 0x03C2;

// Whether reading away from `text[at]`, before it or after it, past case-ignorable characters
// reaches a cased letter.
bool cased_before(std::string_view text, std::size_t at) {
  std::string_view rest = text.substr(0, at);
  while (auto c = last_code_point(rest)) {
    if (!in(kCaseIgnorable, c->value)) return in(kCased, c->value);
    rest.remove_suffix(c->size);
  }
  return false;
}

bool cased_after(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const CodePoint c = code_point_at(text, at);
    if (!in(kCaseIgnorable, c.value)) return in(kCased, c.value);
    at += c.size;
  }
  return false;
}

enum class Case { Upper, Lower };

// Malformed bytes are copied as they are.
std::string case_mapped(std::string_view text, Case target) {
  const auto* begin = target == Case::Upper ? std::begin(kUpperMappings) : std::begin(kLowerMappings);
  const auto* end = target == Case::Upper ? std::end(kUpperMappings) : std::end(kLowerMappings);
  std::string mapped;
  mapped.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = code_point_at(text, at);
    const std::string_view bytes = text.substr(at, c.size);
    const bool malformed = c.value == 0xFFFD && bytes != "\xEF\xBF\xBD";
    if (malformed) {
      mapped.append(bytes);
    } else if (target == Case::Lower && c.value == kCapitalSigma && cased_before(text, at) &&
               !cased_after(text, at + c.size)) {
      mapped += to_utf8(kFinalSigma);
    } else if (const CaseMapping* m = mapping(begin, end, c.value)) {
      for (char32_t to : m->to)
        if (to != 0) mapped += to_utf8(to);
    } else {
      mapped.append(bytes);
    }
    at += c.size;
  }
  return mapped;
}

}  // namespace

bool is_alphabetic(char32_t c) { return in(kAlphabetic, c); }
bool is_white_space(char32_t c) { return in(kWhiteSpace, c); }
bool is_numeric(char32_t c) { return in(kNumeric, c); }

std::string to_upper(std::string_view text) { return case_mapped(text, Case::Upper); }
std::string to_lower(std::string_view text) { return case_mapped(text, Case::Lower); }

namespace unicode {

bool is_lowercase(char32_t c) { return in(kLowercase, c); }
bool is_uppercase(char32_t c) { return in(kUppercase, c); }
bool breaks_in_complex_context(char32_t c) { return in(kComplexContext, c); }
bool is_han_or_kana(char32_t c) { return in(kHanOrKana, c); }

std::optional<std::size_t> last_grapheme_start(std::string_view text) {
  std::size_t last = 0;
  each_later_cluster_start(text, [&last](std::size_t at) { last = at; });
  return last;
}

std::optional<bool> is_grapheme_boundary(std::string_view text, std::size_t at) {
  if (at == 0 || at >= text.size()) return true;
  bool boundary = false;
  each_later_cluster_start(text, [&](std::size_t start) { boundary = boundary || start == at; });
  return boundary;
}

}  // namespace unicode

}  // namespace ruva::input::adaptation
