#pragma once
// What a screenshot tool or another program puts on the clipboard: PNG files and bitmap blocks
// (BITMAPV5HEADER for CF_DIBV5, BITMAPINFOHEADER for CF_DIB) of a small picture, and broken ones.
#include <cstdint>
#include <vector>

#include "capture/image/image.hpp"

namespace testing_support::screenshots {

using Bytes = std::vector<std::uint8_t>;
namespace image = ruva::capture::image;

// 8-bit RGBA with a distinct colour in every pixel and alpha that varies (from 0x40 up).
image::Image picture(std::uint32_t width, std::uint32_t height);
// The same picture with every alpha at 0xFF (what a bitmap without alpha reads as).
image::Image opaque(const image::Image& rgba);

struct DibSpec {
  std::uint16_t bits = 32;        // 32 (BGRA) or 24 (BGR, rows padded to 4 bytes)
  std::uint32_t compression = 0;  // BI_RGB 0, BI_BITFIELDS 3
  bool top_down = false;          // a negative height
  std::uint32_t red_mask = 0, green_mask = 0, blue_mask = 0, alpha_mask = 0;
  std::uint32_t header_size = 124;  // 40: BITMAPINFOHEADER, with BI_BITFIELDS masks after it
};
Bytes dib(const image::Image& rgba, const DibSpec& spec);

// The usual forms.
Bytes dibv5_rgb_alpha_mask(const image::Image& rgba);  // 32 bits, BI_RGB, alpha mask 0xFF000000, no colour masks
Bytes dibv5_bitfields(const image::Image& rgba);        // 32 bits, BI_BITFIELDS with the standard masks and alpha
Bytes dibv5_24(const image::Image& rgba, bool top_down);
Bytes dib_info_24(const image::Image& rgba);            // CF_DIB: BITMAPINFOHEADER, 24 bits, bottom-up
Bytes png_of(const image::Image& rgba);
// The PNG signature and a header chunk, then bytes that are no PNG.
Bytes corrupt_png();

void put_le32(Bytes& bytes, std::size_t at, std::uint32_t value);

}  // namespace testing_support::screenshots
