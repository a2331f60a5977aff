/*
 * Turns images into PNG or JPEG bytes, or into plain 8-bit RGBA. Both encoders first bring the
 * samples into a layout the C codec accepts, then hand its output to take, which copies it and
 * frees the codec's memory. The 8-bit conversions share to_u8, so a JPEG and an RGBA image round a
 * sample alike. Pixels are read as tightly packed rows, so row padding would skew the result.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "capture/image/codecs.h"
#include "capture/image/image.hpp"

namespace ruva::capture::image {

namespace {

// The codec's buffer comes from malloc (jpeg_mem_dest's, for one), hence std::free and not delete.
// Call it once per successful encode: encoded still holds the old pointer afterwards.
std::vector<std::uint8_t> take(ruva_encoded& encoded) {
  std::vector<std::uint8_t> bytes(encoded.data, encoded.data + encoded.size);
  std::free(encoded.data);
  return bytes;
}

// One sample as 8 bits: 16-bit rounded (v·255/65535), floats clamped to 0..1.
std::uint8_t to_u8(const std::uint8_t* at, SampleDepth depth) {
  if (depth == SampleDepth::U8) return *at;
  if (depth == SampleDepth::U16) {
    // The address carries no promise of alignment, so the sample is copied out and not read
    // through a cast pointer.
    std::uint16_t v;
    std::memcpy(&v, at, 2);
    // Adding half the divisor rounds to nearest: 32768 gives (8355840 + 32767) / 65535 = 128. The
    // largest sum, 16744192, fits 32 bits.
    return static_cast<std::uint8_t>((std::uint32_t{v} * 255 + 32767) / 65535);
  }
  float v;
  std::memcpy(&v, at, 4);
  if (!(v > 0)) return 0;  // NaN too
  return static_cast<std::uint8_t>(std::lround(std::min(v, 1.0f) * 255));
}

}  // namespace

util::Result<std::vector<std::uint8_t>> encode_png(const Image& image, PngEffort effort) {
  const std::uint32_t channels = channel_count(image.color);
  ruva_shape shape{image.width, image.height, channels, image.depth == SampleDepth::U8 ? 1u : 2u};
  const std::uint8_t* pixels = image.pixels.data();
  // Declared out here because pixels may point into it until the encoder returns.
  std::vector<std::uint16_t> wide;
  if (image.depth == SampleDepth::F32) {
    const std::size_t count = std::size_t{image.width} * image.height * channels;
    wide.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      float v;
      std::memcpy(&v, pixels + i * 4, 4);
      // NaN and negatives fail v > 0 and become 0; 0.5 gives 32767.5, which rounds to 32768.
      wide[i] = static_cast<std::uint16_t>(v > 0 ? std::lround(std::min(v, 1.0f) * 65535) : 0);
    }
    pixels = reinterpret_cast<const std::uint8_t*>(wide.data());
  }
  ruva_encoded encoded{};
  char error[RUVA_CODEC_ERROR_SIZE] = {};
  // Fast: the "up" filter alone suits screen content (rows repeat), and zlib level 1 keeps a 4K
  // screen well under the time a region overlay may take to appear.
  constexpr int kPngFilterUp = 0x20;  // PNG_FILTER_UP
  const int level = effort == PngEffort::Fast ? 1 : -1;
  const int filters = effort == PngEffort::Fast ? kPngFilterUp : -1;
  if (!ruva_png_encode_tuned(pixels, &shape, level, filters, &encoded, error)) return util::fail(std::string(error));
  return take(encoded);
}

util::Result<std::vector<std::uint8_t>> encode_jpeg(const Image& image, int quality) {
  const std::uint32_t channels = channel_count(image.color);
  const std::uint8_t* rgb = image.pixels.data();
  std::vector<std::uint8_t> converted;
  // The JPEG encoder reads three 8-bit samples per pixel, so only that layout goes through without
  // a converted copy.
  if (image.color != ColorType::Rgb || image.depth != SampleDepth::U8) {
    const std::size_t count = std::size_t{image.width} * image.height;
    const std::size_t sample = sample_bytes(image.depth);
    converted.resize(count * 3);
    const std::uint8_t* in = image.pixels.data();
    for (std::size_t i = 0; i < count; ++i, in += channels * sample) {
      std::uint8_t* out = converted.data() + i * 3;
      if (channels <= 2) {
        out[0] = out[1] = out[2] = to_u8(in, image.depth);
      } else {
        for (int c = 0; c < 3; ++c) out[c] = to_u8(in + c * sample, image.depth);
      }
    }
    rgb = converted.data();
  }
  ruva_encoded encoded{};
  char error[RUVA_CODEC_ERROR_SIZE] = {};
  if (!ruva_jpeg_encode(rgb, image.width, image.height, quality, &encoded, error))
    return util::fail(std::string(error));
  return take(encoded);
}

util::Result<Image> to_rgba8(Image image) {
  if (image.color == ColorType::Rgba && image.depth == SampleDepth::U8) return image;
  const std::uint32_t channels = channel_count(image.color);
  const std::size_t sample = sample_bytes(image.depth);
  const std::size_t count = std::size_t{image.width} * image.height;
  Image out{image.width, image.height, ColorType::Rgba, SampleDepth::U8, PixelBuffer::allocate(count * 4)};
  if (out.pixels.empty()) return util::fail("Could not convert the image to RGBA: out of memory");
  const std::uint8_t* in = image.pixels.data();
  std::uint8_t* p = out.pixels.data();
  for (std::size_t i = 0; i < count; ++i, in += channels * sample, p += 4) {
    if (channels <= 2) {
      p[0] = p[1] = p[2] = to_u8(in, image.depth);
    } else {
      for (std::uint32_t c = 0; c < 3; ++c) p[c] = to_u8(in + c * sample, image.depth);
    }
    // Alpha is the last channel: for 16-bit RGBA it is read at in + 6, for 8-bit grey with alpha
    // at in + 1.
    p[3] = has_alpha(image.color) ? to_u8(in + (channels - 1) * sample, image.depth) : 0xFF;
  }
  return out;
}

}  // namespace ruva::capture::image
