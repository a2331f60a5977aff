// The Unicode answers from ICU.
#include "input/adaptation/characters.hpp"
#include "input/adaptation/unicode_data.hpp"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>

#include <memory>
#include <mutex>
#include <vector>

namespace ruva::input::adaptation {

namespace {

bool has_property(char32_t c, UProperty property) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0;
}

const char* bytes(std::string_view text) { return text.data(); }
// ICU counts in 32 bits here, so texts must stay below 2 GiB.
std::int32_t length(std::string_view text) { return static_cast<std::int32_t>(text.size()); }

// Character break iterators kept for reuse, since creating one loads the rules. A pool rather
// than one per thread: the tree keeps its thread-locals trivially destructible (util/thread.cpp
// says why).
class IteratorPool {
 public:
  // Hands over ownership, or null when ICU cannot create an iterator. The caller gives it back
  // through give_back.
  std::unique_ptr<icu::BreakIterator> take() {
    {
      // The lock covers the list alone; creating an iterator happens after it is released, so
      // loading the rules does not hold up other threads.
      std::lock_guard g(mutex_);
      if (!free_.empty()) {
        auto kept = std::move(free_.back());
        free_.pop_back();
        return kept;
      }
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) created.reset();
    return created;
  }
  // Accepts the null that a failed take() produced. As new iterators are made just when the list
  // is empty, it grows no larger than the number once in use together.
  void give_back(std::unique_ptr<icu::BreakIterator> iterator) {
    if (!iterator) return;
    std::lock_guard g(mutex_);
    free_.push_back(std::move(iterator));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<icu::BreakIterator>> free_;
};

// Built on first use, with initialisation that the language makes thread-safe.
IteratorPool& iterator_pool() {
  static IteratorPool pool;
  return pool;
}

// A character break iterator over a UTF-8 text without copying it; its indices are byte offsets.
class GraphemeSegmenter {
 public:
  // Any failed step leaves ready_ false, and callers must check ready() before dereferencing,
  // since the iterator may be null. The text's bytes must outlive this object because they are not
  // copied. A reused iterator still has its former text until setText replaces it.
  explicit GraphemeSegmenter(std::string_view text) : iterator_(iterator_pool().take()) {
    if (!iterator_) return;
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&text_, bytes(text), length(text), &status);
    if (U_FAILURE(status)) return;
    iterator_->setText(&text_, status);
    ready_ = U_SUCCESS(status);
  }
  ~GraphemeSegmenter() {
    // Also runs when opening failed or was not reached; UTEXT_INITIALIZER leaves text_ in a state
    // that utext_close accepts.
    utext_close(&text_);
    iterator_pool().give_back(std::move(iterator_));
  }
  GraphemeSegmenter(const GraphemeSegmenter&) = delete;
  GraphemeSegmenter& operator=(const GraphemeSegmenter&) = delete;

  bool ready() const { return ready_; }
  icu::BreakIterator& operator*() const { return *iterator_; }

 private:
  std::unique_ptr<icu::BreakIterator> iterator_;
  UText text_ = UTEXT_INITIALIZER;
  bool ready_ = false;
};

enum class Case { Upper, Lower };

std::string case_mapped(std::string_view text, Case target) {
  std::string mapped;
  // The length is a capacity hint, not a limit: the result may be longer, as when U+00DF becomes
  // "SS".
  icu::StringByteSink<std::string> sink(&mapped, length(text));
  const icu::StringPiece source(bytes(text), length(text));
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: no Turkish, Lithuanian or other language rules.
  if (target == Case::Upper)
    icu::CaseMap::utf8ToUpper("", 0, source, sink, nullptr, status);
  else
    icu::CaseMap::utf8ToLower("", 0, source, sink, nullptr, status);
  // On failure the text comes back in its own case, dropping whatever had been written to
  // `mapped`.
  if (U_FAILURE(status)) return std::string(text);
  return mapped;
}

}  // namespace

bool is_alphabetic(char32_t c) { return has_property(c, UCHAR_ALPHABETIC); }
bool is_white_space(char32_t c) { return has_property(c, UCHAR_WHITE_SPACE); }
// Goes by general category and not by numeric value, so a Han numeral such as U+4E00, which is a
// letter by category, is not numeric.
bool is_numeric(char32_t c) {
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

std::string to_upper(std::string_view text) { return case_mapped(text, Case::Upper); }
std::string to_lower(std::string_view text) { return case_mapped(text, Case::Lower); }

namespace unicode {

bool is_lowercase(char32_t c) { return has_property(c, UCHAR_LOWERCASE); }
bool is_uppercase(char32_t c) { return has_property(c, UCHAR_UPPERCASE); }

bool breaks_in_complex_context(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_LINE_BREAK) == U_LB_COMPLEX_CONTEXT;
}

// A failed lookup counts as false, which leaves the character a spaced letter if it is a letter at
// all.
bool is_han_or_kana(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
  return U_SUCCESS(status) && (script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA);
}

std::optional<std::size_t> last_grapheme_start(std::string_view text) {
  GraphemeSegmenter segments(text);
  if (!segments.ready()) return std::nullopt;
  (*segments).last();
  // last() moves to the end of the text and previous() to the start of the final cluster: for "ae"
  // plus U+0301, four bytes, that is from 4 to 1. An empty text has no previous boundary, and the
  // negative result becomes nullopt.
  const std::int32_t start = (*segments).previous();
  if (start < 0) return std::nullopt;
  return static_cast<std::size_t>(start);
}

// No answer is kept distinct from "no boundary", so the caller decides what a failure means. `at`
// is a byte offset into `text`.
std::optional<bool> is_grapheme_boundary(std::string_view text, std::size_t at) {
  GraphemeSegmenter segments(text);
  if (!segments.ready()) return std::nullopt;
  return (*segments).isBoundary(static_cast<std::int32_t>(at)) != 0;
}

}  // namespace unicode

}  // namespace ruva::input::adaptation
