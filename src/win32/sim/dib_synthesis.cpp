/*
 * Converts between the two clipboard bitmap layouts by rewriting the header and copying the colour
 * table and pixels behind it unchanged. Bitfield masks are the part that moves: a 40-byte header
 * has them behind it, a V5 header inside it at offset 40.
 */
#include "win32/sim/dib_synthesis.hpp"

#include <algorithm>
#include <cstring>

namespace ruva::win32::sim {

namespace {

constexpr std::size_t kInfoHeader = 40;
constexpr std::size_t kV5Header = 124;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kLcsSrgb = 0x7352'4742;  // 'sRGB'
constexpr std::uint32_t kLcsGmImages = 4;

// Checks no bounds: the caller must have made sure that four bytes exist from this offset.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
void put_le32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> dibv5_from_dib(const std::vector<std::uint8_t>& dib) {
  if (dib.size() < kInfoHeader) return std::nullopt;
  const std::size_t header = le32(dib, 0);
  if (header < kInfoHeader || header > dib.size()) return std::nullopt;
  // A 40-byte header keeps BI_BITFIELDS masks behind it; larger ones hold them inside.
  const bool trailing_masks = header == kInfoHeader && le32(dib, 16) == kBiBitfields;
  // With trailing masks the data starts at 40 + 12 = 52; otherwise directly after the header.
  const std::size_t data_at = header + (trailing_masks ? 12 : 0);
  if (data_at > dib.size()) return std::nullopt;

  std::vector<std::uint8_t> v5(kV5Header, 0);
  std::memcpy(v5.data(), dib.data(), std::min(header, kV5Header));
  if (trailing_masks) std::memcpy(&v5[40], &dib[kInfoHeader], 12);
  put_le32(&v5[0], kV5Header);
  // Defaults fill only fields the source header was too short to supply: a 40-byte header gets
  // both, a 108-byte one keeps its colour space and gets only the intent.
  if (header < 60) put_le32(&v5[56], kLcsSrgb);
  if (header < 112) put_le32(&v5[108], kLcsGmImages);
  v5.insert(v5.end(), dib.begin() + static_cast<std::ptrdiff_t>(data_at), dib.end());
  return v5;
}

std::optional<std::vector<std::uint8_t>> dib_from_dibv5(const std::vector<std::uint8_t>& dibv5) {
  if (dibv5.size() < kV5Header || le32(dibv5, 0) != kV5Header) return std::nullopt;
  std::vector<std::uint8_t> dib(dibv5.begin(), dibv5.begin() + kInfoHeader);
  put_le32(&dib[0], kInfoHeader);
  if (le32(dibv5, 16) == kBiBitfields) dib.insert(dib.end(), dibv5.begin() + 40, dibv5.begin() + 52);
  dib.insert(dib.end(), dibv5.begin() + kV5Header, dibv5.end());
  return dib;
}

}  // namespace ruva::win32::sim
