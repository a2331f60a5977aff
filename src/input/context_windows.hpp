#pragma once
// The text around the selection of a focused field, read for fitting an inserted text into it,
// and the language that fitting uses.
#include <cstdint>
#include <string>

namespace ruva::input {

// Whether and in which language an inserted text is adapted: 0 de, 1 en, 2 fr, 3 es, 4 it,
// 5 pt, 6 nl, 7 ru, 8 tr; or one of the two values below.
using ContextLanguage = std::uint8_t;
// Adaptation off: the text is inserted unchanged.
inline constexpr ContextLanguage kAdaptationOff = 254;
// Adaptation on without a known language: no rule that needs a stop-word list applies.
inline constexpr ContextLanguage kUnknownLanguage = 255;
inline constexpr ContextLanguage kTurkish = 8;

struct ContextWindows {
  std::string before;     // UTF-8 in front of the selection
  std::string after;      // UTF-8 behind the selection
  std::string selection;  // UTF-8 of the selection itself, empty for a bare caret
  bool before_at_document_start = false;
  bool after_at_document_end = false;
  ContextLanguage language = kUnknownLanguage;

  bool operator==(const ContextWindows&) const = default;
};

}  // namespace ruva::input
