/*
 * Parses shortcut texts such as "Ctrl+Shift+F5" into a Windows virtual-key code with modifier
 * bits, and looks up names for such codes. The text is split at each plus sign and trimmed of
 * Unicode white space; the last piece must name a key and the ones before it modifiers. Letters,
 * digits, function keys and numpad digits are computed, while other keys come from one table that
 * serves both directions. Nothing here keeps state, and a text that does not parse gives nullopt.
 */
#include "input/accelerator.hpp"

#include <array>
#include <string>
#include <vector>

namespace ruva::input {

namespace {

// Order matters where a code appears twice: "Enter" and "NumpadEnter" share 0x0D, and
// `key_name_of` returns the first. The plus sign cannot be listed as a key, since it separates the
// pieces.
constexpr std::array<KeyName, 41> kKeyNames{{
    {"Space", 0x20},
    {"Enter", 0x0D},
    {"Tab", 0x09},
    {"Backspace", 0x08},
    {"Delete", 0x2E},
    {"End", 0x23},
    {"Home", 0x24},
    {"Insert", 0x2D},
    {"PageUp", 0x21},
    {"PageDown", 0x22},
    {"ArrowLeft", 0x25},
    {"ArrowUp", 0x26},
    {"ArrowRight", 0x27},
    {"ArrowDown", 0x28},
    {"PrintScreen", 0x2C},
    {"ScrollLock", 0x91},
    {"NumLock", 0x90},
    {"NumpadMultiply", 0x6A},
    {"NumpadAdd", 0x6B},
    {"NumpadSubtract", 0x6D},
    {"NumpadDecimal", 0x6E},
    {"NumpadDivide", 0x6F},
    {"AudioVolumeMute", 0xAD},
    {"AudioVolumeDown", 0xAE},
    {"AudioVolumeUp", 0xAF},
    {"MediaTrackNext", 0xB0},
    {"MediaTrackPrevious", 0xB1},
    {"MediaStop", 0xB2},
    {"MediaPlayPause", 0xB3},
    {";", 0xBA},
    {"=", 0xBB},
    {",", 0xBC},
    {"-", 0xBD},
    {".", 0xBE},
    {"/", 0xBF},
    {"`", 0xC0},
    {"[", 0xDB},
    {"\\", 0xDC},
    {"]", 0xDD},
    {"'", 0xDE},
    {"NumpadEnter", 0x0D},
}};

// Independent of the locale and leaves bytes above 0x7F alone, so UTF-8 text is not damaged.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `text[i]` and its length; a broken sequence reads as one unit
// that is no white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  auto byte = static_cast<unsigned char>(text[i]);
  // The lead byte's top bits give the length: 110 means two bytes, 1110 three, 11110 four. A
  // continuation byte in this place gives 0, which is treated as broken.
  std::size_t length = byte < 0x80 ? 1 : byte >> 5 == 0x6 ? 2 : byte >> 4 == 0xE ? 3 : byte >> 3 == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) return {0xFFFD, 1};
  // Keeps the payload bits of the lead byte. For E3 80 80 the mask is 0x0F, leaving 3, and two
  // shifts by six bits give U+3000, the ideographic space.
  char32_t c = length == 1 ? byte : byte & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    auto next = static_cast<unsigned char>(text[i + k]);
    if (next >> 6 != 0x2) return {0xFFFD, 1};
    c = (c << 6) | (next & 0x3F);
  }
  return {c, length};
}

// Start of the last code point before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
  // `end` must be above 0. The step back covers at most three continuation bytes, the most a
  // four-byte sequence has.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(text[i]) >> 6) == 0x2) --i;
  return i;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [c, length] = decode_at(text, begin);
    if (!is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = previous_start(text, end);
    auto [c, length] = decode_at(text, start);
    // The decoded code point must reach exactly to `end`. With a space followed by a stray 0x80,
    // the step back lands on the space, whose length 1 falls short, so trimming stops and both
    // bytes stay.
    if (start + length != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// "CmdOrCtrl" means Ctrl, while "Cmd" alone means the Windows key. Case is ignored.
std::optional<KeyModifiers> modifier_bit(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = ascii_upper(c);
  if (upper == "CTRL" || upper == "CONTROL" || upper == "CMDORCTRL" || upper == "COMMANDORCONTROL")
    return kModifierCtrl;
  if (upper == "ALT" || upper == "OPTION") return kModifierAlt;
  if (upper == "SHIFT") return kModifierShift;
  if (upper == "WIN" || upper == "SUPER" || upper == "META" || upper == "CMD" || upper == "COMMAND") return kModifierWin;
  return std::nullopt;
}

// A decimal number made only of digits (leading zeros allowed), saturating far above any key.
std::optional<unsigned> decimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Stops growing above 100000, so the value never exceeds 1000009 and cannot overflow; the loop
    // still goes on to reject a later non-digit.
    value = value > 100000 ? value : value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

std::optional<std::uint16_t> key_of(std::string_view token) {
  if (token.size() == 1) {
    // For letters and digits the virtual-key code equals the upper-case ASCII code. Handling
    // single characters first also makes a lone "F" the letter.
    char c = ascii_upper(token[0]);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<std::uint16_t>(c);
  }
  if (!token.empty() && (token[0] == 'F' || token[0] == 'f')) {
    if (auto number = decimal(token.substr(1))) {
      if (*number < 1 || *number > 24) return std::nullopt;
      // F1 is 112 (0x70), so "F5" gives 116. "F25" is refused above, and a name whose rest is no
      // number goes on to the table.
      return static_cast<std::uint16_t>(111 + *number);
    }
  }
  if (token.size() > 6 && token.starts_with("Numpad")) {
    if (auto number = decimal(token.substr(6))) {
      if (*number > 9) return std::nullopt;
      // "Numpad7" gives 0x67 and "Numpad10" is refused, while "NumpadAdd" has no number and is
      // left to the table.
      return static_cast<std::uint16_t>(0x60 + *number);
    }
  }
  for (const auto& entry : kKeyNames)
    if (equal_ascii_nocase(entry.name, token)) return entry.virtual_key;
  return std::nullopt;
}

}  // namespace

std::optional<WindowsAccelerator> parse_windows_accelerator(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    auto piece = trim_white_space(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    // Empty pieces are dropped, so "Ctrl++A" reads like "Ctrl+A", and "Ctrl+" leaves only "Ctrl",
    // which fails as a key.
    if (!piece.empty()) tokens.push_back(piece);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (tokens.empty()) return std::nullopt;
  KeyModifiers modifiers = 0;
  // Everything but the last piece must be a modifier, so "A+B" fails; a repeated modifier just
  // sets the same bit again.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    auto bit = modifier_bit(tokens[i]);
    if (!bit) return std::nullopt;
    modifiers |= *bit;
  }
  auto key = key_of(tokens.back());
  if (!key) return std::nullopt;
  return WindowsAccelerator{*key, modifiers};
}

// False also for text that does not parse.
bool is_windows_key_accelerator(std::string_view text) {
  auto parsed = parse_windows_accelerator(text);
  return parsed && (parsed->modifiers & kModifierWin) != 0;
}

std::span<const KeyName> key_name_table() { return kKeyNames; }

// Knows only the codes in the table: 0x41, the letter A, gives nullopt although `key_of` accepts
// it.
std::optional<std::string_view> key_name_of(std::uint16_t virtual_key) {
  for (const auto& entry : kKeyNames)
    if (entry.virtual_key == virtual_key) return entry.name;
  return std::nullopt;
}

}  // namespace ruva::input
