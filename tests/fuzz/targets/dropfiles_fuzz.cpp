// CF_HDROP blocks from the clipboard (a DROPFILES header, then the names): the first byte is the
// name limit (0-15), the rest the block. Every name answered is one of the block's names, in
// order, converted unit for unit, and a smaller limit answers a prefix of the same list.
#include <string>

#include "fuzz_target.hpp"
#include "input/dropfiles.hpp"
#include "util/utf.hpp"
#include "util/wtf8.hpp"

using namespace ruva;

namespace {

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// The names, re-read from their start: a wide name holds exactly the block's UTF-16 units (an
// unpaired surrogate kept as WTF-8), a narrow one a code point per byte.
void check_names_are_the_blocks(std::span<const std::uint8_t> block, const std::vector<std::string>& names) {
  std::size_t at = u32_at(block, 0);
  const bool wide = u32_at(block, 16) != 0;
  for (const auto& name : names) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.find('\0') == std::string::npos);
    if (wide) {
      FUZZ_CHECK(util::utf16_to_wtf8(util::wtf8_to_utf16(name)) == name);
      for (const char16_t unit : util::wtf8_to_utf16(name)) {
        FUZZ_CHECK(at + 2 <= block.size());
        const char16_t original = static_cast<char16_t>(block[at] | block[at + 1] << 8);
        FUZZ_CHECK(unit == original);
        at += 2;
      }
      FUZZ_CHECK(at + 2 <= block.size() && block[at] == 0 && block[at + 1] == 0);
      at += 2;
    } else {
      FUZZ_CHECK(util::is_valid_utf8(name));
      auto units = util::utf8_to_utf16(name);
      FUZZ_CHECK(units.has_value());
      for (const char16_t unit : *units) {
        FUZZ_CHECK(at < block.size());
        FUZZ_CHECK(block[at] >= 0x80 || unit == block[at]);
        ++at;
      }
      FUZZ_CHECK(at < block.size() && block[at] == 0);
      ++at;
    }
  }
}

}  // namespace

FUZZ_TARGET {
  if (size < 1) return 0;
  const std::size_t limit = data[0] % 16;
  const std::span<const std::uint8_t> block(data + 1, size - 1);
  const auto limited = input::parse_dropfiles(block, limit);
  const auto all = input::parse_dropfiles(block, SIZE_MAX);
  FUZZ_CHECK(limited.has_value() == all.has_value());
  if (!all) return 0;
  FUZZ_CHECK(limited->size() <= limit);
  FUZZ_CHECK(limited->size() == std::min(limit, all->size()));
  for (std::size_t i = 0; i < limited->size(); ++i) FUZZ_CHECK((*limited)[i] == (*all)[i]);
  check_names_are_the_blocks(block, *all);
  return 0;
}
