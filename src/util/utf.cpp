/*
 * Converts between UTF-8, UTF-16 and UTF-8 with encoded surrogates, and trims and splits text at
 * Unicode white space. Nearly everything is a loop around decode_utf8 or decode_utf16, which move
 * `pos` forward even when they fail, so each loop ends. The callers differ in what they do with a
 * failed decode: the strict ones give up, the lossy ones put U+FFFD, and the white space functions
 * treat it as ordinary text. Encoded surrogates need encoded_surrogate, since decode_utf8 refuses
 * them.
 */
#include "util/utf.hpp"
#include "util/wtf8.hpp"
#include "util/well_formed.hpp"

#include "util/utf_charset.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace ruva::util {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at `pos`; on malformed input answers nothing and sets `pos` past the
// longest invalid prefix (at least one byte), the way well-behaved decoders resynchronise.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len;
  char32_t cp;
  // The range allowed for the next continuation byte. Some lead bytes narrow it for the second
  // byte only.
  std::uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong forms of ASCII, so they fall through to the malformed
  // case.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
    // After E0 a second byte below A0 would encode a value under 0x800, which fits in two bytes.
    if (b0 == 0xE0) lo = 0xA0;
    // After ED a second byte from A0 on would encode a surrogate, D800 to DFFF.
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
    // Below 90 the value would be under 0x10000 and fit in three bytes.
    if (b0 == 0xF0) lo = 0x90;
    // Above 8F the value would pass 10FFFF, the last code point.
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return std::nullopt;
  }
  std::size_t i = pos + 1;
  for (int k = 1; k < len; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return std::nullopt;
    }
    std::uint8_t b = byte(i);
    if (b < lo || b > hi) {
      // The offending byte is not consumed, as it may start a character: E2 82 41 fails once, then
      // yields "A".
      pos = i;
      return std::nullopt;
    }
    lo = 0x80, hi = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

// Does not check `cp`: a surrogate comes out as three bytes, which utf16_to_wtf8 relies on.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-16 scalar at `pos`; an unpaired surrogate answers nothing.
std::optional<char32_t> decode_utf16(std::u16string_view s, std::size_t& pos) {
  char16_t u = s[pos++];
  if (u < 0xD800 || u > 0xDFFF) return u;
  if (u <= 0xDBFF && pos < s.size() && s[pos] >= 0xDC00 && s[pos] <= 0xDFFF) {
    // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[pos] - 0xDC00);
    ++pos;
    return cp;
  }
  return std::nullopt;
}
}  // namespace

std::expected<std::u16string, std::string> utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input, since no UTF-8 sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // Kept because decode_utf8 moves `pos` even on failure, and the error names where the sequence
    // starts.
    std::size_t at = pos;
    auto cp = decode_utf8(text, pos);
    if (!cp) return std::unexpected("invalid UTF-8 at byte " + std::to_string(at));
    if (*cp < 0x10000) {
      out += static_cast<char16_t>(*cp);
    } else {
      // The reverse of decode_utf16's sum: 0x1F600 less 0x10000 is 0xF600, which splits into D83D
      // and DE00.
      out += static_cast<char16_t>(0xD800 + ((*cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((*cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::expected<std::string, std::string> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t at = pos;
    auto cp = decode_utf16(text, pos);
    if (!cp) return std::unexpected("unpaired surrogate at unit " + std::to_string(at));
    append_utf8(out, *cp);
  }
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) append_utf8(out, decode_utf16(text, pos).value_or(kReplacement));
  return out;
}

std::string utf16_to_wtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  // A lone surrogate goes through append_utf8 as the code point it would be: its three bytes.
  for (std::size_t pos = 0; pos < text.size();) {
    // Read before decoding moves `pos`; it is used only when the unit has no partner.
    const char16_t unit = text[pos];
    append_utf8(out, decode_utf16(text, pos).value_or(unit));
  }
  return out;
}

namespace {
// An encoded surrogate (ED A0..BF 80..BF) at `pos`: its unit, with `pos` moved past it.
std::optional<char16_t> encoded_surrogate(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  if (s.size() - pos < 3) return std::nullopt;
  if (byte(pos) != 0xED || byte(pos + 1) < 0xA0 || byte(pos + 1) > 0xBF || byte(pos + 2) < 0x80 || byte(pos + 2) > 0xBF)
    return std::nullopt;
  // The lead byte stands for D000 and the others add six bits each: ED A0 80 gives 0xD000 + 0x800
  // = 0xD800.
  const auto unit = static_cast<char16_t>(0xD000 | ((byte(pos + 1) & 0x3F) << 6) | (byte(pos + 2) & 0x3F));
  pos += 3;
  return unit;
}
}  // namespace

std::u16string wtf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // Tried first, because decode_utf8 would turn these three bytes into replacements.
    if (auto unit = encoded_surrogate(text, pos)) {
      out += *unit;
      continue;
    }
    const char32_t cp = decode_utf8(text, pos).value_or(kReplacement);
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// Two encoded halves that form a pair meet again in the UTF-16 and come out as one character; only
// lone ones become U+FFFD.
std::string wtf8_to_utf8_lossy(std::string_view text) { return utf16_to_utf8_lossy(wtf8_to_utf16(text)); }

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();)
    if (!decode_utf8(bytes, pos)) return false;
  return true;
}

// Answers nothing when there is no encoded half, so the caller can keep its input. Each half gets
// its own U+FFFD, even in a pair, and other malformed bytes are copied as they are.
std::optional<std::string> with_encoded_halves_replaced(std::string_view bytes) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t at = pos;
    if (!encoded_surrogate(bytes, pos)) {
      ++pos;
      continue;
    }
    if (!out) out.emplace().reserve(bytes.size());
    // Copies the untouched stretch since the last replacement; `copied` then moves past this half.
    out->append(bytes.substr(copied, at - copied));
    append_utf8(*out, kReplacement);
    copied = pos;
  }
  if (out) out->append(bytes.substr(copied));
  return out;
}

std::optional<std::string> read_utf8_text(std::string_view bytes) {
  auto replaced = with_encoded_halves_replaced(bytes);
  std::string text = replaced ? std::move(*replaced) : std::string(bytes);
  // Encoded halves are already replaced, so only other malformed input is refused here.
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) append_utf8(out, decode_utf8(bytes, pos).value_or(kReplacement));
  return out;
}

namespace {
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
}  // namespace

std::string_view trim_whitespace(std::string_view text) {
  std::size_t begin = text.size(), end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t at = pos;
    auto c = decode_utf8(text, pos);
    if (c && is_white_space(*c)) continue;
    // `at` only grows, so the minimum keeps the first character that is not blank.
    begin = std::min(begin, at);
    end = pos;
  }
  // Blank or empty text leaves `begin` at the size and `end` at 0, hence an empty view.
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

// Scans forward from the start, since decode_utf8 cannot step backwards; `end` stays behind the
// last character that is not blank.
std::string_view trim_whitespace_end(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    auto c = decode_utf8(text, pos);
    if (!c || !is_white_space(*c)) end = pos;
  }
  return text.substr(0, end);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  // npos means that no piece is open.
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t at = pos;
    auto c = decode_utf8(text, pos);
    bool blank = c && is_white_space(*c);
    if (blank && start != std::string_view::npos) {
      pieces.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = at;
    }
  }
  // Text that does not end in white space leaves its last piece open.
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

std::string decode_text_lossy(std::string_view bytes, std::string_view charset) {
  std::string label(trim_whitespace(charset));
  // Lowers ASCII letters only, as decode_charset_lossy expects a lowercase label.
  for (auto& c : label) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (label.empty() || label == "utf-8" || label == "utf8") return utf8_lossy(bytes);
  if (auto decoded = decode_charset_lossy(bytes, label)) return std::move(*decoded);
  return utf8_lossy(bytes);
}

}  // namespace ruva::util
