#pragma once
// Small function words per language: a text whose first word is one of them may take the case its
// position calls for without turning a name or a noun into something else.
#include <string_view>

#include "input/context_windows.hpp"

namespace ruva::input::adaptation {

// The list of a language (0 to 8) as one text, words separated by single spaces, all lower case;
// empty for any other value.
std::string_view stop_word_list(ContextLanguage language);

// `word` is one of the words of the language's list, compared byte for byte.
bool is_stop_word(std::string_view word, ContextLanguage language);

// `word` lower-cased as the language reads it is a stop word. German "Sie" and "Ihr" (polite
// address) and English "I" never are.
bool is_stop_word_folded(ContextLanguage language, std::string_view word);

}  // namespace ruva::input::adaptation
