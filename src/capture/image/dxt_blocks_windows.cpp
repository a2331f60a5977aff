// The DXT block decoder where no texture library is at hand. It rounds as the Linux build's
// library does (integer thirds and halves, 5- and 6-bit ends widened by repeating their top bits),
// so a texture decodes to the same pixels on both platforms.
#include "capture/image/dxt_blocks.hpp"

namespace ruva::capture::image {

namespace {

int unpack_565(const std::uint8_t* packed, std::uint8_t* colour) {
  const int value = packed[0] | packed[1] << 8;
  const auto red = static_cast<std::uint8_t>((value >> 11) & 0x1F);
  const auto green = static_cast<std::uint8_t>((value >> 5) & 0x3F);
  const auto blue = static_cast<std::uint8_t>(value & 0x1F);
  colour[0] = static_cast<std::uint8_t>(red << 3 | red >> 2);
  colour[1] = static_cast<std::uint8_t>(green << 2 | green >> 4);
  colour[2] = static_cast<std::uint8_t>(blue << 3 | blue >> 2);
  colour[3] = 255;
  return value;
}

// DXT1's blocks choose three colours and transparent black when their first end is not the
// greater; DXT3's and DXT5's colour blocks always have four.
void colours(const std::uint8_t* block, bool dxt1, std::uint8_t* rgba) {
  std::uint8_t codes[16];
  const int a = unpack_565(block, codes);
  const int b = unpack_565(block + 2, codes + 4);
  const bool three = dxt1 && a <= b;
  for (int i = 0; i < 3; ++i) {
    const int c = codes[i];
    const int d = codes[4 + i];
    codes[8 + i] = static_cast<std::uint8_t>(three ? (c + d) / 2 : (2 * c + d) / 3);
    codes[12 + i] = static_cast<std::uint8_t>(three ? 0 : (c + 2 * d) / 3);
  }
  codes[11] = 255;
  codes[15] = three ? 0 : 255;
  for (int i = 0; i < 16; ++i) {
    const int index = block[4 + i / 4] >> (2 * (i % 4)) & 0x3;
    for (int j = 0; j < 4; ++j) rgba[4 * i + j] = codes[4 * index + j];
  }
}

void explicit_alpha(const std::uint8_t* block, std::uint8_t* rgba) {
  for (int i = 0; i < 8; ++i) {
    const std::uint8_t quant = block[i];
    const std::uint8_t lo = quant & 0x0F;
    const std::uint8_t hi = quant & 0xF0;
    rgba[8 * i + 3] = static_cast<std::uint8_t>(lo | lo << 4);
    rgba[8 * i + 7] = static_cast<std::uint8_t>(hi | hi >> 4);
  }
}

void interpolated_alpha(const std::uint8_t* block, std::uint8_t* rgba) {
  const int alpha0 = block[0];
  const int alpha1 = block[1];
  std::uint8_t codes[8] = {static_cast<std::uint8_t>(alpha0), static_cast<std::uint8_t>(alpha1)};
  if (alpha0 <= alpha1) {
    for (int i = 1; i < 5; ++i) codes[1 + i] = static_cast<std::uint8_t>(((5 - i) * alpha0 + i * alpha1) / 5);
    codes[6] = 0;
    codes[7] = 255;
  } else {
    for (int i = 1; i < 7; ++i) codes[1 + i] = static_cast<std::uint8_t>(((7 - i) * alpha0 + i * alpha1) / 7);
  }
  // Sixteen 3-bit indices in two groups of three bytes, lowest bits first.
  for (int group = 0; group < 2; ++group) {
    const std::uint8_t* src = block + 2 + 3 * group;
    const unsigned value = src[0] | src[1] << 8 | src[2] << 16;
    for (int j = 0; j < 8; ++j) rgba[4 * (8 * group + j) + 3] = codes[value >> (3 * j) & 0x7];
  }
}

}  // namespace

void decompress_dxt_block(DxtFormat format, const std::uint8_t* block, std::uint8_t* rgba) {
  if (format == DxtFormat::Dxt1) {
    colours(block, true, rgba);
    return;
  }
  colours(block + 8, false, rgba);
  if (format == DxtFormat::Dxt3)
    explicit_alpha(block, rgba);
  else
    interpolated_alpha(block, rgba);
}

}  // namespace ruva::capture::image
