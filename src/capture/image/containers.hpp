#pragma once
// Inside the facility: the formats whose headers or containers are read here with bounds checks
// (DDS, ICO, the PNM header), and the decoder entry points they share.
#include <cstdint>
#include <cstring>
#include <span>

#include "capture/image/codecs.h"
#include "capture/image/image.hpp"

namespace ruva::capture::image {

// Little-endian fields of the bitmap headers; the caller checked the bounds.
inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
inline std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
inline void put_le32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline bool is_png(std::span<const std::uint8_t> b) {
  return b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

struct PnmHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
  std::uint32_t max_value = 0;
  std::size_t data_offset = 0;  // the first sample byte
};
// Binary P5/P6 only (the others are refused as unsupported), numbers checked for overflow before
// the loader reads them again.
util::Result<PnmHeader> read_pnm_header(std::span<const std::uint8_t> bytes);

util::Result<ImageHeader> probe_dds(std::span<const std::uint8_t> bytes);
util::Result<Image> decode_dds(std::span<const std::uint8_t> bytes, const ImageHeader& header,
                               const DecodeLimits& limits);

util::Result<ImageHeader> probe_ico(std::span<const std::uint8_t> bytes);
util::Result<Image> decode_ico(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

// Adopts a C wrapper's result.
Image from_decoded(const ruva_decoded& decoded);
// BMP, HDR or PNM through stb_image; `channels` 0 keeps the file's.
util::Result<Image> decode_stb(std::span<const std::uint8_t> bytes, Format format, int channels,
                               const DecodeLimits& limits);

}  // namespace ruva::capture::image
