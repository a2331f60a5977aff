/*
 * Decodes a raw file-list block by checking its header, then walking the names as 16-bit units or
 * single bytes, and gives either the list or nothing, not a partial result.
 */
#include "input/dropfiles.hpp"

#include "util/utf.hpp"
#include "util/wtf8.hpp"

namespace ruva::input {

namespace {

constexpr std::size_t kHeaderBytes = 20;  // pFiles, pt.x, pt.y, fNC, fWide

std::uint32_t u32_at(std::span<const std::uint8_t> block, std::size_t at) {
  // Built low byte first, so the block needs no alignment: 14 00 00 00 gives 20. The caller makes
  // sure that four bytes exist at `at`.
  return static_cast<std::uint32_t>(block[at]) | static_cast<std::uint32_t>(block[at + 1]) << 8 |
         static_cast<std::uint32_t>(block[at + 2]) << 16 | static_cast<std::uint32_t>(block[at + 3]) << 24;
}

}  // namespace

std::optional<std::vector<std::string>> parse_dropfiles(std::span<const std::uint8_t> block, std::size_t limit) {
  if (block.size() < kHeaderBytes) return std::nullopt;
  const std::size_t offset = u32_at(block, 0);
  const bool wide = u32_at(block, 16) != 0;
  if (offset < kHeaderBytes || offset >= block.size()) return std::nullopt;

  std::vector<std::string> names;
  std::size_t at = offset;
  if (wide) {
    for (;;) {
      std::u16string name;
      for (;;) {
        // A single leftover byte cannot form a unit, so it counts as a missing terminator.
        if (at + 2 > block.size()) return std::nullopt;
        const char16_t unit = static_cast<char16_t>(block[at] | (block[at + 1] << 8));
        at += 2;
        if (unit == 0) break;
        name.push_back(unit);
      }
      // An empty first name yields an empty list, not a failure; bytes behind it are ignored.
      if (name.empty()) break;
      // The name as the file has it (lone surrogates kept), so that it still opens.
      if (names.size() < limit) names.push_back(util::utf16_to_wtf8(name));
    }
  } else {
    for (;;) {
      std::string name;
      for (;;) {
        if (at >= block.size()) return std::nullopt;
        const char byte = static_cast<char>(block[at++]);
        if (byte == 0) break;
        name.push_back(byte);
      }
      if (name.empty()) break;
      if (names.size() < limit) names.push_back(util::decode_text_lossy(name, "windows-1252"));
    }
  }
  return names;
}

}  // namespace ruva::input
