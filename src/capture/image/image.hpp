#pragma once
// The image facility: format detection, header probing, decoding within limits, triangle
// resampling and PNG/JPEG encoding. Each codec library sits behind a narrow C wrapper.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "capture/image/pixel_buffer.hpp"
#include "util/result.hpp"

namespace ruva::capture::image {

enum class Format { Png, Jpeg, Gif, WebP, Tiff, Dds, Bmp, Ico, Hdr, Avif, OpenExr, Qoi, Pnm, Farbfeld };
enum class ColorType { Grey, GreyAlpha, Rgb, Rgba };
enum class SampleDepth { U8, U16, F32 };

std::string_view format_name(Format format);
std::uint32_t channel_count(ColorType color);
std::uint32_t sample_bytes(SampleDepth depth);
bool has_alpha(ColorType color);

struct ImageHeader {
  Format format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType color = ColorType::Rgb;
  SampleDepth depth = SampleDepth::U8;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Interleaved samples, rows top-down without padding; 16-bit samples and floats in host order.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType color = ColorType::Rgb;
  SampleDepth depth = SampleDepth::U8;
  PixelBuffer pixels;

  std::size_t stride() const { return std::size_t{width} * channel_count(color) * sample_bytes(depth); }
  Size size() const { return {width, height}; }
};

struct DecodeLimits {
  std::uint32_t max_width = 8192;
  std::uint32_t max_height = 8192;
  std::uint64_t max_pixel_bytes = 134'217'728;  // 128 MiB
};

// The 14 signatures this facility knows, from the first 16 bytes; nothing for anything else.
std::optional<Format> sniff(std::span<const std::uint8_t> bytes);

// Width, height, colour type and sample depth from the header only, as decoding gives them (for a
// BMP the colour type follows the bit count: 32 bits is RGBA). Unrecognised and undecodable
// formats answer the facility's texts.
util::Result<ImageHeader> probe_header(std::span<const std::uint8_t> bytes);

// Decodes the whole image. The header's sides and the pixels' size (width × height × channels ×
// bytes per sample) are checked against the limits before any pixel memory is taken.
// `at_least`: a JPEG may be decoded at a DCT scale of 1/2, 1/4 or 1/8 whose sides stay at or
// above it; other formats and an empty size decode at full size.
util::Result<Image> decode(std::span<const std::uint8_t> bytes, const DecodeLimits& limits, Size at_least = {});

// Resamples with the triangle (linear) filter, one axis after the other, in float. The colour
// type and depth stay; a size equal to the image's answers a copy.
Image resize_triangle(const Image& image, Size size);

// How hard the PNG encoder works: libpng's defaults (adaptive filtering, zlib level 6), or a
// fast setting for large screen images (one fixed filter, a low zlib level).
enum class PngEffort { Default, Fast };

// PNG of the image's colour type, 8- or 16-bit (floats become 16-bit).
util::Result<std::vector<std::uint8_t>> encode_png(const Image& image, PngEffort effort = PngEffort::Default);
// The image as 8-bit RGBA: wider samples scaled to 8 bits, grey spread to RGB, opaque where it
// has no alpha. An 8-bit RGBA image is answered as it is.
util::Result<Image> to_rgba8(Image image);

// A baseline YCbCr JPEG with the standard tables scaled for `quality` (1-100); grey becomes RGB,
// alpha is dropped, and wider samples are taken to 8 bits.
util::Result<std::vector<std::uint8_t>> encode_jpeg(const Image& image, int quality);

inline constexpr const char* kUnrecognisedFormat = "The image format could not be recognised.";

}  // namespace ruva::capture::image
