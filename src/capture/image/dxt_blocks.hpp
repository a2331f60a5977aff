#pragma once
// One 4×4 block of a DXT-compressed (S3TC) texture to RGBA.
#include <cstddef>
#include <cstdint>

namespace ruva::capture::image {

enum class DxtFormat { Dxt1, Dxt3, Dxt5 };

// The bytes of one block: 8 for DXT1, 16 for DXT3 and DXT5.
constexpr std::size_t dxt_block_bytes(DxtFormat format) { return format == DxtFormat::Dxt1 ? 8 : 16; }

// The block's 16 pixels to `rgba` (64 bytes, rows of four pixels, top row first).
void decompress_dxt_block(DxtFormat format, const std::uint8_t* block, std::uint8_t* rgba);

}  // namespace ruva::capture::image
