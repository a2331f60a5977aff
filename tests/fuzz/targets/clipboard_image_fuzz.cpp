// Images another program put on the clipboard: the first byte picks the format (even: CF_DIBV5,
// odd: the registered "PNG" format), the rest is the block. A decoded block is 8-bit RGBA of
// exactly width × height × 4 bytes within the normalisation's limits, a DIB has the sides its
// header states, and the screen encoder's PNG of it reads back as the same pixels.
#include <cstdlib>
#include <cstring>

#include "capture/image/clipboard_image.hpp"
#include "capture/image/normalize.hpp"
#include "capture/image/screen_png.hpp"
#include "fuzz_target.hpp"

using namespace ruva::capture::image;

namespace {

constexpr std::size_t kRoundTripBytes = 256u << 10;

std::int32_t le32_signed(const std::uint8_t* at) {
  return static_cast<std::int32_t>(std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
                                   std::uint32_t{at[3]} << 24);
}

}  // namespace

FUZZ_TARGET {
  if (size < 1) return 0;
  const bool dib = (data[0] & 1) == 0;
  const std::span<const std::uint8_t> block(data + 1, size - 1);
  if (dib && block.size() >= 12) {
    // Keep campaigns off huge allocations; the limit checks are the same code at any size.
    const std::int64_t width = le32_signed(block.data() + 4);
    const std::int64_t height = std::llabs(le32_signed(block.data() + 8));
    if (width * height > 1'000'000) return 0;
  }
  auto image = dib ? decode_clipboard_dibv5(block) : decode_clipboard_png(block);
  if (!image) {
    FUZZ_CHECK(!image.error().empty());
    return 0;
  }
  FUZZ_CHECK(image->color == ColorType::Rgba && image->depth == SampleDepth::U8);
  FUZZ_CHECK(check_decode_dimensions(image->width, image->height).has_value());
  FUZZ_CHECK(image->pixels.size() == std::size_t{image->width} * image->height * 4);
  if (dib) {
    FUZZ_CHECK(static_cast<std::int64_t>(image->width) == le32_signed(block.data() + 4));
    FUZZ_CHECK(static_cast<std::int64_t>(image->height) == std::llabs(le32_signed(block.data() + 8)));
  } else {
    const auto header = probe_header(block);
    FUZZ_CHECK(header && header->width == image->width && header->height == image->height);
  }

  if (image->pixels.size() > kRoundTripBytes) return 0;
  auto png = encode_screen_png(*image);
  FUZZ_CHECK(png.has_value());
  auto again = decode_clipboard_png(*png);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->size() == image->size());
  FUZZ_CHECK(again->pixels.size() == image->pixels.size());
  FUZZ_CHECK(std::memcmp(again->pixels.data(), image->pixels.data(), image->pixels.size()) == 0);
  return 0;
}
