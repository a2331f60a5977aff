// Image files the user hands over: every format the facility sniffs, probed and decoded. The
// probe's size is what decoding gives, the pixels fill exactly the size the image claims within
// the limits, and an image written as PNG reads back as the same pixels.
#include <cstring>

#include "capture/image/image.hpp"
#include "fuzz_target.hpp"

using namespace ruva::capture::image;

namespace {

// Smaller than the facility's defaults, so that a campaign does not spend its time on one huge
// allocation; the checks against them are the same.
constexpr DecodeLimits kLimits{1024, 1024, 4u << 20};
// Re-encoding runs for images up to this many pixel bytes.
constexpr std::size_t kRoundTripBytes = 256u << 10;

void check_image(const Image& image, const DecodeLimits& limits) {
  FUZZ_CHECK(image.width >= 1 && image.height >= 1);
  FUZZ_CHECK(image.width <= limits.max_width && image.height <= limits.max_height);
  FUZZ_CHECK(image.pixels.size() == image.stride() * image.height);
  FUZZ_CHECK(image.pixels.size() <= limits.max_pixel_bytes);
  FUZZ_CHECK(image.pixels.data() != nullptr);
}

}  // namespace

FUZZ_TARGET {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto format = sniff(bytes);
  const auto header = probe_header(bytes);
  FUZZ_CHECK(header || !header.error().empty());
  if (!format) FUZZ_CHECK(!header && header.error() == kUnrecognisedFormat);
  auto image = decode(bytes, kLimits);
  if (!image) {
    FUZZ_CHECK(!image.error().empty());
    return 0;
  }
  // Decoding goes through the probe: it succeeded, and its sides are the image's.
  FUZZ_CHECK(header.has_value());
  FUZZ_CHECK(header->width == image->width && header->height == image->height);
  check_image(*image, kLimits);

  // A JPEG asked for an image of at least 1×1 is decoded at 1/8: each side rounded up.
  if (header->format == Format::Jpeg) {
    auto small = decode(bytes, kLimits, Size{1, 1});
    if (small) {
      check_image(*small, kLimits);
      FUZZ_CHECK(small->width == (image->width + 7) / 8 && small->height == (image->height + 7) / 8);
    }
  }

  auto rgba = to_rgba8(Image{image->width, image->height, image->color, image->depth, [&] {
                               auto copy = PixelBuffer::allocate(image->pixels.size());
                               FUZZ_CHECK(!copy.empty());
                               std::memcpy(copy.data(), image->pixels.data(), image->pixels.size());
                               return copy;
                             }()});
  FUZZ_CHECK(rgba.has_value());
  FUZZ_CHECK(rgba->color == ColorType::Rgba && rgba->depth == SampleDepth::U8);
  FUZZ_CHECK(rgba->pixels.size() == std::size_t{image->width} * image->height * 4);

  // Floats are written as 16-bit samples, so only integer samples compare byte for byte.
  if (image->pixels.size() > kRoundTripBytes || image->depth == SampleDepth::F32) return 0;
  auto png = encode_png(*image);
  FUZZ_CHECK(png.has_value());
  auto again = decode(*png, kLimits);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->width == image->width && again->height == image->height);
  FUZZ_CHECK(again->color == image->color && again->depth == image->depth);
  FUZZ_CHECK(again->pixels.size() == image->pixels.size());
  FUZZ_CHECK(std::memcmp(again->pixels.data(), image->pixels.data(), image->pixels.size()) == 0);
  return 0;
}
