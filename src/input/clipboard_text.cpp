#include "input/clipboard_text.hpp"

#include <algorithm>
#include <cstring>

#include "input/clipboard.hpp"
#include "util/utf.hpp"
#include "win32/clipboard.hpp"

namespace ruva::input {

namespace {

// The clipboard's CF_UNICODETEXT units up to the first zero unit; the clipboard is open.
std::optional<std::u16string> unicode_units() {
  auto& clipboard = win32::clipboard();
  const win32::HANDLE block = clipboard.GetClipboardData(win32::kCF_UNICODETEXT);
  if (block == 0) return std::nullopt;
  const std::uint8_t* data = clipboard.GlobalLock(block);
  if (data == nullptr) return std::nullopt;
  const win32::SIZE_T size = clipboard.GlobalSize(block);
  std::optional<std::u16string> units;
  if (size != 0 && size <= kMaxClipboardFormatBytes) {
    // Copied while the block is still locked: after unlocking, its memory may move.
    std::u16string all(size / sizeof(char16_t), u'\0');
    std::memcpy(all.data(), data, all.size() * sizeof(char16_t));
    all.resize(std::min(all.size(), all.find(u'\0')));
    units = std::move(all);
  }
  clipboard.GlobalUnlock(block);
  return units;
}

}  // namespace

std::optional<std::string> read_clipboard_unicode_text() {
  auto opened = open_clipboard();
  if (!opened) return std::nullopt;
  auto units = unicode_units();
  if (!units) return std::nullopt;
  // Windows lets a text hold lone surrogates: each becomes U+FFFD, the rest is kept.
  return util::utf16_to_utf8_lossy(*units);
}  // `opened` closes the clipboard on every path

std::string_view trim_char_set(std::string_view text, std::string_view set) {
  const auto first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return text.substr(text.size());
  const auto last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

std::optional<std::string> read_clipboard_text_normalized() {
  auto text = read_clipboard_unicode_text();
  if (!text) return std::nullopt;
  static constexpr char kEnds[] = {'\0', '\r', '\n'};
  std::string trimmed(trim_char_set(*text, std::string_view(kEnds, sizeof kEnds)));
  if (util::trim_whitespace(trimmed).empty()) return std::nullopt;
  return trimmed;
}

}  // namespace ruva::input
