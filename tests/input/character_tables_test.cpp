// The tables the Windows build reads in place of ICU, held to ICU: every code point's properties
// and case mappings, and the grapheme clusters and final sigmas of many mixed texts. When the ICU
// here moves on, the tables are made again with scripts/make_character_tables.cpp.
#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>

#include <memory>
#include <random>
#include <vector>

#include "input/adaptation/characters.hpp"
#include "input/adaptation/unicode_data.hpp"

using namespace ruva::input::adaptation;

namespace {

bool icu_numeric(UChar32 c) {
  const auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

std::string icu_case(const std::string& text, bool upper) {
  std::string mapped;
  icu::StringByteSink<std::string> sink(&mapped);
  UErrorCode status = U_ZERO_ERROR;
  if (upper)
    icu::CaseMap::utf8ToUpper("", 0, text, sink, nullptr, status);
  else
    icu::CaseMap::utf8ToLower("", 0, text, sink, nullptr, status);
  EXPECT_TRUE(U_SUCCESS(status)) << text;
  return mapped;
}

std::vector<std::size_t> icu_cluster_starts(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  UText utext = UTEXT_INITIALIZER;
  utext_openUTF8(&utext, text.data(), static_cast<int64_t>(text.size()), &status);
  iterator->setText(&utext, status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::vector<std::size_t> starts;
  for (auto at = iterator->next(); at != icu::BreakIterator::DONE && static_cast<std::size_t>(at) < text.size();
       at = iterator->next())
    starts.push_back(static_cast<std::size_t>(at));
  utext_close(&utext);
  return starts;
}

std::vector<std::size_t> table_cluster_starts(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 1; at < text.size(); ++at)
    if (unicode::is_grapheme_boundary(text, at).value_or(false)) starts.push_back(at);
  return starts;
}

// Texts drawn from a pool where every rule of the clusters and of the final sigma has its
// characters: controls, Hangul jamo and syllables, extenders, joiners, spacing marks, prepends,
// pictographs, skin tones, regional indicators, cased and case-ignorable letters, a malformed byte.
const char* const kPool[] = {
    "a", "A", "\r", "\n", "\x01", " ", "\u1100", "\u1161", "\u11A8", "\uAC00", "\uAC01", "\u0301", "\u200D",
    "\u0903", "\u0600", "\U0001F469", "\U0001F4BB", "\u2764", "\U0001F3FD", "\U0001F1E9", "\U0001F1EA",
    "\u03A3", "\u03C3", "'", "\u00AD", "\u0345", ".", "\u0E01", "\u0E33", "\xFF", "\xE2\x82", "\u00DF"};

std::string mixed_text(std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPool) - 1), size(1, 7);
  std::string text;
  for (std::size_t n = size(random); n > 0; --n) text += kPool[pick(random)];
  return text;
}

TEST(CharacterTables, EveryCodePointHasItsIcuProperties) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    const auto point = static_cast<char32_t>(c);
    ASSERT_EQ(is_alphabetic(point), u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0) << std::hex << c;
    ASSERT_EQ(is_white_space(point), u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0) << std::hex << c;
    ASSERT_EQ(is_numeric(point), icu_numeric(c)) << std::hex << c;
    ASSERT_EQ(unicode::is_lowercase(point), u_hasBinaryProperty(c, UCHAR_LOWERCASE) != 0) << std::hex << c;
    ASSERT_EQ(unicode::is_uppercase(point), u_hasBinaryProperty(c, UCHAR_UPPERCASE) != 0) << std::hex << c;
    ASSERT_EQ(unicode::breaks_in_complex_context(point),
              u_getIntPropertyValue(c, UCHAR_LINE_BREAK) == U_LB_COMPLEX_CONTEXT)
        << std::hex << c;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    ASSERT_EQ(unicode::is_han_or_kana(point),
              script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA)
        << std::hex << c;
    if (U_IS_SURROGATE(c)) continue;
    const std::string text = to_utf8(point);
    ASSERT_EQ(to_upper(text), icu_case(text, true)) << std::hex << c;
    ASSERT_EQ(to_lower(text), icu_case(text, false)) << std::hex << c;
  }
}

TEST(CharacterTables, MixedTextsSegmentAndMapAsIcuDoes) {
  std::mt19937 random(20261215);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = mixed_text(random);
    ASSERT_EQ(table_cluster_starts(text), icu_cluster_starts(text)) << ::testing::PrintToString(text);
    ASSERT_EQ(to_lower(text), icu_case(text, false)) << ::testing::PrintToString(text);
    ASSERT_EQ(to_upper(text), icu_case(text, true)) << ::testing::PrintToString(text);
  }
}

}  // namespace
