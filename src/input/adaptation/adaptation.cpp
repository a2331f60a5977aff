/*
 * Turns a dictated or pasted text into the string that goes into a field, working in three stages
 * over borrowed views. First come guards on the raw text and its surroundings, and each of them
 * answers with an untouched copy. Then a shrinking view of the text loses its outer spaces and
 * colliding punctuation, after which the emptiness and grapheme checks run again because the edges
 * have moved. Last, spaces are added at the joins and the first letter is recased from what the
 * preceding text says about the sentence. Nothing here keeps state, and the field's own text is
 * read but not altered.
 */
#include "input/adaptation/adaptation.hpp"

#include <algorithm>
#include <array>

namespace ruva::input::adaptation {

namespace {

// Kept apart from the clause punctuation table, which lacks it, so that an ellipsis counts as part
// of a run in second_is_punctuation without being dropped as a doubled mark.
constexpr char32_t kHorizontalEllipsis = 0x2026;
// The root-locale mappings pair "i" with "I", so Turkish needs these two letters spelled out.
constexpr std::string_view kDottedCapitalI = "\u0130";
constexpr std::string_view kDotlessSmallI = "\u0131";

// Lower case; compared exactly.
constexpr std::array<std::string_view, 25> kAbbreviations = {
    "dr", "mr",  "ms",  "sr",  "jr",  "st",  "vs",  "nr",  "ca",   "no",   "ud",   "mrs",  "etc",
    "bzw", "vgl", "usw", "mme", "tel", "sra", "uds", "prof", "zzgl", "inkl", "mlle", "srta"};

// Strips U+0020 and nothing else. Tabs and line breaks stay, which lets starts_sentence still see
// a newline after trailing spaces are gone. A text of spaces gives an empty view.
std::string_view trim_spaces_start(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? text.substr(text.size()) : text.substr(first);
}

std::string_view trim_spaces_end(std::string_view text) {
  const auto last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? text.substr(0, 0) : text.substr(0, last + 1);
}

std::string_view trim_spaces(std::string_view text) { return trim_spaces_end(trim_spaces_start(text)); }

template <class Test>
bool any_code_point(std::string_view text, Test test) {
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = code_point_at(text, at);
    if (test(c.value)) return true;
    at += c.size;
  }
  return false;
}

// Stops at `stop_at`, so asking whether a word is exactly one character decodes two code points at
// most, however long the word is.
std::size_t count_code_points(std::string_view text, std::size_t stop_at) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size() && count < stop_at; ++count) at += code_point_at(text, at).size;
  return count;
}

// The first or last maximal run of characters that are not white space; empty when there is none.
std::string_view edge_word(std::string_view text, Edge edge) {
  if (edge == Edge::Start) {
    std::size_t begin = 0;
    while (begin < text.size()) {
      const CodePoint c = code_point_at(text, begin);
      if (!is_white_space(c.value)) break;
      begin += c.size;
    }
    std::size_t end = begin;
    while (end < text.size()) {
      const CodePoint c = code_point_at(text, end);
      if (is_white_space(c.value)) break;
      end += c.size;
    }
    return text.substr(begin, end - begin);
  }
  std::string_view rest = text;
  while (auto c = last_code_point(rest)) {
    if (!is_white_space(c->value)) break;
    rest.remove_suffix(c->size);
  }
  std::size_t begin = rest.size();
  // `begin` moves back one code point at a time while `rest` stays whole, so the final substr
  // yields the word itself: "say hi " is first cut to "say hi", then `begin` stops at 4.
  while (auto c = last_code_point(rest.substr(0, begin))) {
    if (is_white_space(c->value)) break;
    begin -= c->size;
  }
  return rest.substr(begin);
}

bool edge_is(std::optional<CodePoint> c, bool (*test)(char32_t)) { return c && test(c->value); }

// Needs a non-empty text, since it decodes byte 0 straight away; adapt_insertion_text checks that
// before calling. Only stop words are recased, because a name or an unfamiliar word may owe its
// case to something other than its position.
std::string first_letter_in_case(const ContextWindows& windows, std::string_view text) {
  const CodePoint c = code_point_at(text, 0);
  const std::string_view word = leading_letters(text);
  const bool turkish = windows.language == kTurkish;
  std::optional<std::string> replacement;
  // Raising also requires a known language, and a capital further inside the word blocks it, so a
  // word shaped like "iPhone" keeps its form.
  if (starts_sentence(windows) && is_lowercase_start(c.value) && has_no_inner_capital(word) &&
      windows.language != kUnknownLanguage && is_stop_word(word, windows.language)) {
    replacement = turkish && c.value == U'i' ? std::string(kDottedCapitalI) : to_upper(to_utf8(c.value));
  } else if (continues_sentence(windows) && is_uppercase_start(c.value) && has_no_inner_capital(word) &&
             is_stop_word_folded(windows.language, word)) {
    if (turkish && c.value == U'I')
      replacement = std::string(kDotlessSmallI);
    else if (turkish && c.value == 0x0130)
      replacement = "i";
    else
      replacement = to_lower(to_utf8(c.value));
  }
  if (!replacement) return std::string(text);
  // Cuts the size of the old letter, not of the new one: replacing "I" (one byte) by U+0131 (two
  // bytes) makes the text a byte longer.
  return *replacement + std::string(text.substr(c.size));
}

}  // namespace

bool ends_with_joiner(std::string_view before) { return edge_is(last_code_point(before), is_joiner_before); }
bool starts_with_joiner(std::string_view after) { return edge_is(first_code_point(after), is_joiner_after); }
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// "3.14" is technical, and so is "e.g.", which still has its inner period once the last one is
// stripped. "..." strips down to nothing and is not.
bool edge_word_is_technical(std::string_view text, Edge edge) {
  std::string_view word = edge_word(text, edge);
  if (word.empty()) return false;
  if (any_code_point(word, is_code_like)) return true;
  // The stripped set is ASCII, so byte by byte is character by character.
  while (!word.empty() && is_edge_word_trailing_punctuation(static_cast<unsigned char>(word.back())))
    word.remove_suffix(1);
  return word.find('.') != std::string_view::npos;
}

// The inserted text is searched for code-like characters from end to end, the surroundings just in
// the word nearest the join. White space does not shield that word: with "open a.txt " before the
// caret, "a.txt" still counts.
bool spacing_must_be_preserved(std::string_view before, std::string_view after, std::string_view text) {
  return any_code_point(text, is_code_like) ||
         edge_is(last_code_point(before), is_special_space) || edge_is(first_code_point(after), is_special_space) ||
         edge_is(first_code_point(text), is_special_space) || edge_is(last_code_point(text), is_special_space) ||
         edge_word_is_technical(before, Edge::End) || edge_word_is_technical(after, Edge::Start) ||
         edge_word_is_technical(text, Edge::Start) || edge_word_is_technical(text, Edge::End) ||
         ends_with_joiner(before) || starts_with_joiner(after) || has_line_break(text);
}

// Tells a deliberate run from a single mark: "Wait.." has a period second from the end, "Wait."
// has "t". A text of fewer than two characters gives false.
bool second_is_punctuation(std::string_view text, Edge edge) {
  std::optional<CodePoint> second;
  if (edge == Edge::Start) {
    const auto first = first_code_point(text);
    if (first) second = first_code_point(text.substr(first->size));
  } else {
    const auto last = last_code_point(text);
    if (last) second = last_code_point(text.substr(0, text.size() - last->size));
  }
  return second && (is_clause_punctuation(second->value) || second->value == kHorizontalEllipsis);
}

// Gives the same answer with or without the closing period. "Dr." becomes "Dr" and matches the
// list in lower case, "J." is a single character, "12." has digits, while "Hello." fails every
// test. A word made of periods alone leaves an empty core and is no abbreviation.
bool is_abbreviation(std::string_view text) {
  std::string_view core = edge_word(text, Edge::End);
  while (!core.empty() && core.back() == '.') core.remove_suffix(1);
  if (core.empty()) return false;
  if (core.find('.') != std::string_view::npos || count_code_points(core, 2) == 1) return true;
  if (any_code_point(core, [](char32_t c) { return (c >= U'0' && c <= U'9') || is_numeric(c); })) return true;
  const std::string lowered = to_lower(core);
  return std::ranges::find(kAbbreviations, lowered) != kAbbreviations.end();
}

// Deliberately lopsided: a comma or closing bracket on the left calls for a space, but the right
// side must be a word character, so nothing is put before "(" or ",". A space on either side gives
// false, which keeps an existing one from being doubled.
bool needs_space(std::optional<char32_t> left, std::optional<char32_t> right) {
  if (!left || !right) return false;
  const bool left_joins = is_word_char(*left) || is_clause_punctuation(*left) || *left == U']' || *left == U')';
  return left_joins && is_word_char(*right);
}

std::string_view leading_letters(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size()) {
    const CodePoint c = code_point_at(text, end);
    if (!is_letter(c.value)) break;
    end += c.size;
  }
  return text.substr(0, end);
}

// An empty or one-letter word passes; "USA" does not, so acronyms keep their case.
bool has_no_inner_capital(std::string_view word) {
  const auto first = first_code_point(word);
  return !first || !any_code_point(word.substr(first->size), is_uppercase_start);
}

// When nothing but spaces precedes, the document-start flag decides. A period is weighed
// separately from the other terminators because it is ambiguous: "Done. " starts a sentence, "Dr.
// " and "Wait... " do not.
bool starts_sentence(const ContextWindows& windows) {
  const std::string_view before = trim_spaces_end(windows.before);
  const auto last = last_code_point(before);
  if (!last) return windows.before_at_document_start;
  if (is_sentence_terminator(last->value)) return true;
  if (last->value == U'.') return !is_abbreviation(before) && !second_is_punctuation(before, Edge::End);
  return false;
}

// Not the opposite of starts_sentence. After an opening bracket, a quote mark or "Dr." both are
// false, and the first letter keeps its case.
bool continues_sentence(const ContextWindows& windows) {
  const auto last = last_code_point(trim_spaces_end(windows.before));
  if (!last || starts_sentence(windows)) return false;
  const char32_t c = last->value;
  return (c >= U'0' && c <= U'9') || is_letter(c) || (c >= 0x00B2 && is_numeric(c)) || is_sentence_continuer(c);
}

std::string adapt_insertion_text(const ContextWindows& windows, std::string_view text) {
  const std::string unchanged(text);
  const std::string_view before = windows.before;
  const std::string_view after = windows.after;

  // Missing surroundings: the field gave no text where it has some.
  if ((before.empty() && !windows.before_at_document_start) || (after.empty() && !windows.after_at_document_end))
    return unchanged;
  // Runs on the untrimmed text, so a special space at its very edge is still noticed.
  if (spacing_must_be_preserved(before, after, text)) return unchanged;

  // Inside a word: the caret, or either end of the selection, sits between two word characters.
  const auto word_char = [](std::optional<char32_t> c) { return c && is_word_char(*c); };
  const bool word_before = word_char(edge_char(before, Edge::End));
  const bool word_after = word_char(edge_char(after, Edge::Start));
  // With no selection, both neighbours must be word characters. With one, each end is tested
  // alone, since a selection can cut a word at one end and stop cleanly at the other: replacing
  // "lo" in "hello" has "l" before it and "l" at its start.
  if (windows.selection.empty()) {
    if (word_before && word_after) return unchanged;
  } else {
    if (word_before && word_char(edge_char(windows.selection, Edge::Start))) return unchanged;
    if (word_after && word_char(edge_char(windows.selection, Edge::End))) return unchanged;
  }

  // A text that begins with a combining mark, for instance, would fuse with the character before
  // it.
  if (joins_within_grapheme(before, text) || joins_within_grapheme(text, after)) return unchanged;

  // A text of spaces alone trims to nothing and is inserted as it came.
  std::string_view fitted = trim_spaces(text);
  if (fitted.empty()) return unchanged;

  // Doubled clause punctuation at either join; a deliberate run ("...", "?!") stays.
  const std::string_view before_trimmed = trim_spaces_end(before);
  const std::string_view after_trimmed = trim_spaces_start(after);
  const auto is_clause_end = [](std::optional<CodePoint> c) { return edge_is(c, is_clause_punctuation); };
  // The mark to go is the inserted one, as the field's cannot be changed here. After "Hello,", the
  // text ", world" becomes " world". If the text was nothing but that mark, the view is now empty;
  // the steps below tolerate this and the original is returned.
  if (is_clause_end(last_code_point(before_trimmed)) && is_clause_end(first_code_point(fitted)) &&
      !second_is_punctuation(before_trimmed, Edge::End) && !second_is_punctuation(fitted, Edge::Start))
    fitted.remove_prefix(first_code_point(fitted)->size);
  if (is_clause_end(last_code_point(fitted)) && is_clause_end(first_code_point(after_trimmed)) &&
      !second_is_punctuation(fitted, Edge::End) && !second_is_punctuation(after_trimmed, Edge::Start))
    fitted.remove_suffix(last_code_point(fitted)->size);

  // A sentence-final period in front of a lower-case continuation.
  if (fitted.ends_with('.') && !second_is_punctuation(fitted, Edge::End) &&
      edge_is(first_code_point(after_trimmed), is_lowercase_start) && !is_abbreviation(fitted))
    fitted.remove_suffix(1);

  // Dropping a mark can expose the space next to it, as in " world" above.
  fitted = trim_spaces(fitted);
  if (fitted.empty()) return unchanged;
  // Repeated because trimming may have brought a different character to either seam than the one
  // checked earlier.
  if (joins_within_grapheme(before, fitted) || joins_within_grapheme(fitted, after)) return unchanged;

  // The joins are judged on the text as it was before its first letter changed case.
  const bool space_before = needs_space(edge_char(before, Edge::End), edge_char(fitted, Edge::Start));
  const bool space_after = needs_space(edge_char(fitted, Edge::End), edge_char(after, Edge::Start));
  std::string adapted;
  adapted.reserve(fitted.size() + 4);
  if (space_before) adapted += ' ';
  adapted += first_letter_in_case(windows, fitted);
  if (space_after) adapted += ' ';
  return adapted;
}

}  // namespace ruva::input::adaptation
