#pragma once
// Fitting an inserted text into the text around the selection of another application's field:
// one space at each join where words meet, no doubled clause punctuation, no period in front of a
// lower-case continuation, and the case of the first letter that the position calls for. Whenever
// the surroundings are missing or the text or its neighbourhood looks like code, a file name, a
// number or part of a word, the text stays exactly as it is.
#include <optional>
#include <string>
#include <string_view>

#include "input/adaptation/characters.hpp"
#include "input/adaptation/stop_words.hpp"
#include "input/context_windows.hpp"

namespace ruva::input::adaptation {

// The text to insert in place of the selection of `windows`. Never fails.
std::string adapt_insertion_text(const ContextWindows& windows, std::string_view text);

// Whether spacing at the joins must be left alone: code-like characters, special spaces at a
// join, a technical word (file name, address) at a join, a joiner at a join, or a line break in
// the text.
bool spacing_must_be_preserved(std::string_view before, std::string_view after, std::string_view text);

// The first word (Start) or the last word (End) of `text` has a code-like character, or keeps a
// '.' once trailing punctuation is stripped ("example.com," but not "Hello.").
bool edge_word_is_technical(std::string_view text, Edge edge);
bool ends_with_joiner(std::string_view before);
bool starts_with_joiner(std::string_view after);
bool has_line_break(std::string_view text);

// The second character from that end is clause punctuation or an ellipsis.
bool second_is_punctuation(std::string_view text, Edge edge);
// The last word of `text` is an abbreviation, a number, a dotted word or a single character, so a
// period after it does not end a sentence.
bool is_abbreviation(std::string_view text);
// A space belongs between `left` and `right` at a join.
bool needs_space(std::optional<char32_t> left, std::optional<char32_t> right);
// The longest prefix of letters.
std::string_view leading_letters(std::string_view text);
bool has_no_inner_capital(std::string_view word);
bool starts_sentence(const ContextWindows& windows);
bool continues_sentence(const ContextWindows& windows);

}  // namespace ruva::input::adaptation
