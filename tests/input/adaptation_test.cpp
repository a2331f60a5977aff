/*
 * Checks how a text about to be inserted is fitted to what stands around the caret: the spaces and
 * punctuation at the joins, and the case of its first letter. The main table runs whole insertions
 * through adapt_insertion_text, with each row turned into a ContextWindows value that carries the
 * surrounding text, the selection, the language and whether the windows reach the document's ends.
 * The later tests pin the building blocks one by one: stop words, edge characters, grapheme seams,
 * character classes, word rules and sentence positions. The tests share no state beyond the
 * language constants, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "input/adaptation/adaptation.hpp"

using namespace ruva::input;
using namespace ruva::input::adaptation;

namespace {

// These numbers select the stop word lists, so they must agree with the keys 0 to 8 counted
// further down. With none there is no list, and the rows using it expect spacing changes but no
// change of case.
constexpr ContextLanguage de = 0, en = 1, fr = 2, ru = 7, tr = 8, none = kUnknownLanguage;

// One insertion with its surroundings. The fields follow the order in which rows are easiest to
// write, not that of ContextWindows, and the defaulted ones come last so that short rows can leave
// them out.
struct Fit {
  const char* name;
  ContextLanguage language;
  std::string before;
  std::string text;
  std::string expected;
  std::string after = "";
  std::string selection = "";
  // Tells an empty window at the document's start from text that could not be read. With an empty
  // before, true makes "it works" become "It works", while false leaves "hello " untouched.
  bool before_at_start = true;
  // The same distinction for the right side: false with an empty after means the following text is
  // unknown, and the insertion is then left as it is.
  bool after_at_end = true;
};

// Unless a case says otherwise nothing is selected and nothing follows the caret.
TEST(Adaptation, FitsTextToItsSurroundings) {
  // An adapted text loses its own outer spaces, as "  world  " becomes "world". Many rows that
  // must stay unchanged therefore carry an outer space: "big " coming back as "big " shows that
  // nothing was done, not even trimming. For case, a first word is changed only if it is a stop
  // word, so after "Hello. " the word "the" is raised but "meeting" is not. German "Die" is
  // lowered after "Ich habe ", while the polite "Sie" stays.
  const Fit cases[] = {
      // Spaces at the joins.
      {"space after a word", en, "Thanks", "for your help.", " for your help."},
      {"space before a following word", en, "", "Hello", "Hello ", "world", "", true, false},
      {"no space after a space", en, "Hello ", "world", "world"},
      {"text's own spaces trimmed", en, "Hello ", "  world  ", "world"},
      {"space after clause punctuation", en, "Hi,", "there", " there"},
      {"space after a closing bracket", en, "(see above)", "then", " then"},
      {"digits are word characters", en, "chapter 3", "and 4", " and 4"},
      {"superscript two is a word character", en, "10\u00B2", "meters", " meters"},
      // Letters written without spaces between words.
      {"Japanese before, no space", none, "\u3053\u3093\u306B\u3061\u306F", " \u4E16\u754C", "\u4E16\u754C"},
      {"Japanese text after Latin, no space", none, "Tokyo", " \u6771\u4EAC", "\u6771\u4EAC"},
      {"Latin text after Japanese, no space", none, "\u6771\u4EAC", " Tokyo", "Tokyo"},
      {"Thai, no space", none, "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35", " \u0E04\u0E23\u0E31\u0E1A",
       "\u0E04\u0E23\u0E31\u0E1A"},
      // Punctuation at the joins.
      {"doubled comma at the left join", en, "Hello,", ", world", " world"},
      {"doubled period at the right join", en, "", "Hello.", "Hello", ". More", "", true, false},
      {"ellipsis before keeps the period", en, "Wait...", ". Then", ". Then"},
      {"question and exclamation kept", en, "Really?!", "? Yes", "? Yes"},
      {"period before a lower-case continuation", de, "", "sage das.", "sage das", " und mehr", "", true, false},
      {"abbreviation keeps its period", de, "", "\u00C4pfel, Birnen usw.", "\u00C4pfel, Birnen usw.", " und so", "",
       true, false},
      {"number keeps its period", en, "Meet ", "at 3.", "at 3.", " or later", "", true, false},
      {"period before a capital stays", en, "", "Done.", "Done. ", "Next", "", true, false},
      {"only a comma that doubles: left as it is", en, "Hello,", ",", ","},
      // Case of the first letter.
      {"sentence start after a period", en, "Hello. ", "the meeting is at 3.", "The meeting is at 3."},
      {"sentence start after a question mark", en, "Really?", "the end", " The end"},
      {"sentence start after a line feed", en, "Dear Anna,\n", "thanks", "Thanks"},
      {"sentence start at the document start", en, "", "it works", "It works"},
      {"Russian sentence start", ru, "\u041F\u0440\u0438\u0432\u0435\u0442. ", "\u044D\u0442\u043E \u0442\u0430\u043A",
       "\u042D\u0442\u043E \u0442\u0430\u043A"},
      {"not a stop word: no capital", en, "Hello. ", "meeting at 3 ", "meeting at 3"},
      {"abbreviation does not end a sentence", en, "Dr. ", "the rest", "the rest"},
      {"ellipsis does not end a sentence", en, "Well.. ", "the rest", "the rest"},
      {"German article lowered mid-sentence", de, "Ich habe ", "Die Unterlagen geschickt", "die Unterlagen geschickt"},
      {"German polite Sie kept", de, "Ich habe ", "Sie haben recht", "Sie haben recht"},
      {"German all capitals kept", de, "Ich habe ", "DIE Unterlagen", "DIE Unterlagen"},
      {"English I kept", en, "Yes, and ", "I think so", "I think so"},
      {"English If lowered after a comma", en, "Yes, ", "If so", "if so"},
      {"French lowered after a semicolon", fr, "Oui; ", "Merci bien", "merci bien"},
      {"no language: spacing only", none, "Hello.", "the end", " the end"},
      {"no language: no lowering", none, "Ich habe ", "Die Unterlagen", "Die Unterlagen"},
      {"a selection at word ends", en, "Hi. ", "the end", "The end", "", "old words"},
      // Turkish dotted and dotless i, both ways.
      {"Turkish capital dotted I lowered", tr, "\u00C7ay ", "\u0130le gel", "ile gel"},
      {"Turkish i raised to dotted capital", tr, "Tamam. ", "ile gel", "\u0130le gel"},
      {"Turkish i raised in another stop word", tr, "Tamam. ", "i\u00E7in", "\u0130\u00E7in"},
      {"Turkish plain I folds to dotless", tr, "\u00C7ay ", "I\u00E7in", "I\u00E7in"},
      // Left as they are.
      {"missing text before", en, "", "hello ", "hello ", "", "", false, true},
      {"missing text after", en, "Hi ", "hello ", "hello ", "", "", true, false},
      {"caret inside a word", en, "Hel", "big ", "big ", "lo", "", false, false},
      {"selection starts inside a word", en, "Hel", "p there ", "p there ", "", "lo world", false},
      {"selection ends inside a word", en, "Say ", "bye ", "bye ", "lo", "hel", false, false},
      {"code-like character", en, "Hello", "a_b ", "a_b "},
      {"line break", en, "Hello", "one\ntwo ", "one\ntwo "},
      {"carriage return", en, "Hello", "one\rtwo ", "one\rtwo "},
      {"dotted word in the text", en, "Open", "config.json ", "config.json "},
      {"dotted word before", en, "see example.com,", "and more", "and more"},
      {"dotted word after", en, "", "open ", "open ", " file.txt. now", "", true, false},
      {"hyphen before", en, "well-", " known", " known"},
      {"en dash before", en, "1990\u2013", " 1995", " 1995"},
      {"apostrophe before", en, "rock '", "n' roll", "n' roll"},
      {"hyphen after", en, "", "plugin ", "plugin ", "-based", "", true, false},
      {"typographic apostrophe after", en, "", "John ", "John ", "\u2019s", "", true, false},
      {"tab before", en, "Name:\t", "the value", "the value"},
      {"no-break space before", en, "Hello\u00A0", "world ", "world "},
      {"spaces only", en, "Hello", "   ", "   "},
      // Grapheme clusters across a seam.
      {"combining mark at the left seam", en, "Cafe", "\u0301 time ", "\u0301 time "},
      {"combining mark at the right seam", en, "", " Cafe", " Cafe", "\u0301 au lait", "", true, false},
      {"combining mark after trimming", en, "Cafe", " \u0301x", " \u0301x"},
      {"ZWJ sequence at the left seam", en, "\U0001F469\u200D", "\U0001F4BB rocks", "\U0001F4BB rocks"},
      {"ZWJ sequence at the right seam", en, "", "I am \U0001F469", "I am \U0001F469", "\u200D\U0001F4BB", "", true,
       false},
      {"skin tone at the left seam", en, "Great \U0001F44D", "\U0001F3FD indeed ", "\U0001F3FD indeed "},
      {"flag at the right seam", en, "", "Go \U0001F1E9", "Go \U0001F1E9", "\U0001F1EA", "", true, false},
      {"accented letter at the end counts as its letter", en, "Caf\u0065\u0301", "time", " time"},
  };
  for (const auto& c : cases) {
    // The order changes here: ContextWindows takes after and selection directly behind before,
    // whereas Fit keeps them behind expected. These are strings alike, so swapping them would
    // compile and test the wrong side.
    const ContextWindows windows{c.before, c.after, c.selection, c.before_at_start, c.after_at_end, c.language};
    EXPECT_EQ(adapt_insertion_text(windows, c.text), c.expected) << c.name;
  }
}

TEST(Adaptation, StopWordListsHoldTheirWordsAndCounts) {
  // The totals count repeated words as well, so language 6 reaches 49 with "zijn" counted twice.
  // Changing a list means changing its number here.
  const std::map<ContextLanguage, std::size_t> counts = {{0, 148}, {1, 92}, {2, 58}, {3, 48}, {4, 47},
                                                         {5, 45},  {6, 49}, {7, 49}, {8, 28}};
  for (const auto& [language, count] : counts) {
    const std::string_view list = stop_word_list(language);
    std::size_t words = 0;
    std::map<std::string_view, int> seen;
    // The <= is deliberate: a trailing space, or an empty list, gives one more round with an empty
    // word, which the assertion below reports. For "a b", size 3, the words end at 1 and 3, and at
    // then becomes 4 and ends the loop.
    for (std::size_t at = 0; at <= list.size();) {
      // find returns npos for the last word; min turns that into the end of the list.
      const auto end = std::min(list.find(' ', at), list.size());
      const std::string_view word = list.substr(at, end - at);
      ASSERT_FALSE(word.empty()) << int(language);
      EXPECT_TRUE(is_stop_word(word, language)) << word;
      ++seen[word];
      ++words;
      at = end + 1;
    }
    EXPECT_EQ(words, count) << int(language);
    // A word listed twice would go unnoticed by the lookups, so repeats are checked here, with
    // "zijn" in language 6 as the one accepted pair.
    for (const auto& [word, times] : seen)
      EXPECT_EQ(times, language == 6 && word == "zijn" ? 2 : 1) << word << " in " << int(language);
  }
  // Both special values give an empty list instead of falling back to some language.
  EXPECT_TRUE(stop_word_list(kAdaptationOff).empty());
  EXPECT_TRUE(stop_word_list(kUnknownLanguage).empty());
}

TEST(Adaptation, StopWordLookups) {
  struct Lookup {
    ContextLanguage language;
    const char* word;
    // exact is the lookup as written, folded the one that ignores case. "Die" matches only when
    // folded. "Sie" and "Ihr" match neither way although "SIE" and "IHR" do when folded, and
    // English "I" is held back in the same manner while "i" is found.
    bool exact, folded;
  };
  const Lookup cases[] = {
      {de, "die", true, true},
      {de, "Die", false, true},
      {de, "f\u00FCr", true, true},
      {de, "F\u00DCR", false, true},
      {de, "Sie", false, false},
      {de, "Ihr", false, false},
      {de, "SIE", false, true},
      {de, "IHR", false, true},
      {de, "di", false, false},
      {de, "", false, false},
      {en, "I", false, false},
      {en, "i", true, true},
      {en, "If", false, true},
      {en, "Let's", false, true},
      {fr, "Bonjour", false, true},
      {ru, "\u042D\u0442\u043E", false, true},
      {ru, "\u0415\u0451", false, true},
      {tr, "\u0130LE", false, true},
      {tr, "\u0130\u00C7\u0130N", false, true},
      {tr, "I\u00C7IN", false, false},  // folds to "ıçın"
      {tr, "ONLARIN", false, true},     // folds to "onların"
      {tr, "ile", true, true},
      {none, "the", false, false},
      {kAdaptationOff, "the", false, false},
  };
  for (const auto& c : cases) {
    // The two lookups take their arguments in opposite order: word first here, language first in
    // the folded one.
    EXPECT_EQ(is_stop_word(c.word, c.language), c.exact) << c.word << " in " << int(c.language);
    EXPECT_EQ(is_stop_word_folded(c.language, c.word), c.folded) << c.word << " in " << int(c.language);
  }
}

TEST(Adaptation, EdgeCharactersAndGraphemeSeams) {
  EXPECT_EQ(edge_char("", Edge::Start), std::nullopt);
  EXPECT_EQ(edge_char("", Edge::End), std::nullopt);
  EXPECT_EQ(edge_char("abc", Edge::End), U'c');
  // The answer is the first code point of the last grapheme cluster, not the last code point. The
  // accent is passed over and e is returned; in the same way a joined emoji gives its first person
  // and a flag its first regional indicator.
  EXPECT_EQ(edge_char("Cafe\u0301", Edge::End), U'e');
  EXPECT_EQ(edge_char("\u0E14\u0E35", Edge::End), U'\u0E14');
  EXPECT_EQ(edge_char("go \U0001F469\u200D\U0001F4BB", Edge::End), U'\U0001F469');
  EXPECT_EQ(edge_char("x\U0001F1E9\U0001F1EA", Edge::End), U'\U0001F1E9');
  EXPECT_EQ(edge_char("\u00C4pfel", Edge::Start), U'\u00C4');
  EXPECT_EQ(edge_char("ab\xFF", Edge::End), U'\uFFFD');  // a malformed byte reads as one replacement

  EXPECT_FALSE(joins_within_grapheme("a", "b"));
  // With one side empty there is no seam, even if the other side begins with a combining mark.
  EXPECT_FALSE(joins_within_grapheme("", "\u0301"));
  EXPECT_FALSE(joins_within_grapheme("a", ""));
  // A carriage return joins only with a line feed after it, since the two form one cluster.
  EXPECT_FALSE(joins_within_grapheme("a\r", "b"));
  EXPECT_TRUE(joins_within_grapheme("a\r", "\nb"));
  EXPECT_TRUE(joins_within_grapheme("e", "\u0301"));
  // The zero-width joiner binds from either side of the seam: at the end of the left text here, at
  // the start of the right text in the next line.
  EXPECT_TRUE(joins_within_grapheme("\U0001F469\u200D", "\U0001F4BB"));
  EXPECT_TRUE(joins_within_grapheme("\U0001F469", "\u200D\U0001F4BB"));
  EXPECT_TRUE(joins_within_grapheme("\U0001F1E9", "\U0001F1EA"));
  // A third regional indicator starts a new flag.
  EXPECT_FALSE(joins_within_grapheme("\U0001F1E9\U0001F1EA", "\U0001F1EB"));
}

TEST(Adaptation, LetterAndWordCharacterClasses) {
  struct Class {
    char32_t c;
    // In these rows a spaced letter is also a word character, but not the reverse: 5, superscript
    // two and the fraction one half are word characters without being letters. Thai, Lao, Han and
    // kana are neither, matching the joins without a space, whereas Hangul counts as spaced
    // because Korean separates words. A combining mark alone is neither.
    bool spaced_letter, word_char;
  };
  const Class cases[] = {
      {U'a', true, true},         {U'Z', true, true},         {U'5', false, true},
      {U'\u00AA', true, true},    {U'\u00DF', true, true},    {U'\u0436', true, true},
      {U'\u00B2', false, true},   {U'\u00BD', false, true},   {U'\u2167', true, true},
      {U'\u0E01', false, false},  {U'\u0E81', false, false},  {U'\u6F22', false, false},
      {U'\u3042', false, false},  {U'\u30AB', false, false},  {U'\uAC00', true, true},
      {U'_', false, false},       {U' ', false, false},       {U'\u0301', false, false},
      {U'.', false, false},       {U'\u00A9', false, false},
  };
  for (const auto& c : cases) {
    // The cast makes the stream print the code point as a hexadecimal number, since char32_t has
    // no usable stream output of its own in newer C++.
    EXPECT_EQ(is_spaced_letter(c.c), c.spaced_letter) << std::hex << std::uint32_t(c.c);
    EXPECT_EQ(is_word_char(c.c), c.word_char) << std::hex << std::uint32_t(c.c);
  }
}

TEST(Adaptation, WordRules) {
  struct Word {
    const char* text;
    // Both columns judge the last word of the text. A single letter or a number before the period
    // counts as an abbreviation, as in "a." and "page 3.", and so does a word with a period
    // inside. A word is technical if a dot or @ stands within it, so "file.txt." is and "Hello."
    // is not.
    bool abbreviation, technical_end;
  };
  const Word cases[] = {
      {"Hello.", false, false},
      {"see usw.", true, false},
      {"Dr.", true, false},
      {"PROF.", true, false},
      {"a.", true, false},
      {"\u00E9.", true, false},
      {"page 3.", true, false},
      {"\u00BD.", true, false},
      {"e.g.", true, true},
      {"...", false, false},
      {"", false, false},
      {"  ", false, false},
      {"example.com,", true, true},
      {"file.txt.", true, true},
      {"mail@home", false, true},
      {"the etc", true, false},
      {"etcetera.", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_abbreviation(c.text), c.abbreviation) << c.text;
    EXPECT_EQ(edge_word_is_technical(c.text, Edge::End), c.technical_end) << c.text;
  }
  EXPECT_TRUE(edge_word_is_technical("config.json and more", Edge::Start));
  // Edge::Start looks at the first word alone, so the file name further on does not matter.
  EXPECT_FALSE(edge_word_is_technical("Hello. config.json", Edge::Start));

  // The character examined is the one next to the edge character. In "Wait.." that is the first
  // period, which lets an ellipsis be told from a single period; in "a." it is the letter, and "."
  // has no second character at all.
  EXPECT_TRUE(second_is_punctuation("Wait..", Edge::End));
  EXPECT_TRUE(second_is_punctuation("Wait\u2026.", Edge::End));
  EXPECT_TRUE(second_is_punctuation("?!x", Edge::Start));
  EXPECT_FALSE(second_is_punctuation(".", Edge::Start));
  EXPECT_FALSE(second_is_punctuation("a.", Edge::End));

  // Collection stops at the first character that is not a letter, here the hyphen, and a leading
  // digit gives an empty result.
  EXPECT_EQ(leading_letters("d\u00E9j\u00E0-vu"), "d\u00E9j\u00E0");
  EXPECT_EQ(leading_letters("3rd"), "");
  // A capital in first place is allowed, so "Die" passes; one after it fails the word, accented
  // capitals included. An empty word passes.
  EXPECT_TRUE(has_no_inner_capital(""));
  EXPECT_TRUE(has_no_inner_capital("Die"));
  EXPECT_FALSE(has_no_inner_capital("iPhone"));
  EXPECT_FALSE(has_no_inner_capital("d\u00C9j\u00E0"));

  // A missing neighbor on either side asks for no space. Otherwise the answer depends on both
  // characters: a closing bracket before a letter needs one, but a straight quote before it, or an
  // opening bracket after it, does not.
  EXPECT_FALSE(needs_space(std::nullopt, U'a'));
  EXPECT_FALSE(needs_space(U'a', std::nullopt));
  EXPECT_TRUE(needs_space(U']', U'a'));
  EXPECT_TRUE(needs_space(U'\u3001', U'a'));
  EXPECT_FALSE(needs_space(U'"', U'a'));
  EXPECT_FALSE(needs_space(U'a', U'('));
}

TEST(Adaptation, SentencePositions) {
  struct Position {
    const char* before;
    bool at_start;
    // The two answers are never both true in this table, but both can be false: after "Dr.", after
    // an ellipsis, after a closing bracket, or when the text before is unknown. Code that treats
    // "does not start" as "continues" would be wrong for those rows.
    bool starts, continues;
  };
  const Position cases[] = {
      {"", true, true, false},
      {"   ", true, true, false},
      {"", false, false, false},
      {"Hello. ", false, true, false},
      {"Hello\u3002", false, true, false},
      {"Line\n", false, true, false},
      {"Dr.", false, false, false},
      {"Wait...", false, false, false},
      {"word", false, false, true},
      {"count 42 ", false, false, true},
      {"list\u060C", false, false, true},
      {"(quoted)", false, false, false},
      {"\u00BD", false, false, true},
  };
  for (const auto& c : cases) {
    // The language is fixed to English here, and after and selection stay empty, so the rows
    // differ in the text before the caret and its start flag.
    const ContextWindows windows{c.before, "", "", c.at_start, true, en};
    EXPECT_EQ(starts_sentence(windows), c.starts) << c.before;
    EXPECT_EQ(continues_sentence(windows), c.continues) << c.before;
  }
}

TEST(Adaptation, MalformedTextPassesThroughByteForByte) {
  // The length is given because the text holds a zero byte. Without it the string would end after
  // two bytes; with it there are five: a, 0xFF, 0, b and a space.
  const std::string text("a\xFF\0b ", 5);
  // An empty before that is not at the document's start counts as missing text, so even the
  // trailing space is kept.
  EXPECT_EQ(adapt_insertion_text({"", "", "", false, true, en}, text), text);
  // With "Hi" before it the text is adapted: a space is added in front and the trailing one
  // trimmed, while the four bytes between, the malformed one and the zero included, come through
  // unchanged.
  EXPECT_EQ(adapt_insertion_text({"Hi", "", "", false, true, en}, text), " " + text.substr(0, 4));
}

}  // namespace
