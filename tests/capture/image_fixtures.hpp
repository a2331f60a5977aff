#pragma once
// Small images in every decoded format, made with the libraries' own encoders where they have
// one, and the hostile variants of them that the decoders must survive.
#include <cstdint>
#include <string>
#include <vector>

#include "capture/image/image.hpp"

namespace testing_support::images {

using Bytes = std::vector<std::uint8_t>;

// Little-endian fields written into a built file at a byte offset.
void put_le16(Bytes& out, std::size_t at, std::uint16_t v);
void put_le32(Bytes& out, std::size_t at, std::uint32_t v);
namespace image = ruva::capture::image;

// A gradient with a distinct value in every sample; alpha, when there is one, varies too.
image::Image gradient(std::uint32_t width, std::uint32_t height, image::ColorType color,
                      image::SampleDepth depth = image::SampleDepth::U8);

Bytes png(std::uint32_t width, std::uint32_t height, image::ColorType color,
          image::SampleDepth depth = image::SampleDepth::U8);
Bytes jpeg(std::uint32_t width, std::uint32_t height, int quality = 90);
// A progressive JPEG (libjpeg's simple progression).
Bytes progressive_jpeg(std::uint32_t width, std::uint32_t height);
Bytes tiff(std::uint32_t width, std::uint32_t height, bool alpha);
Bytes bmp(std::uint32_t width, std::uint32_t height, int channels);
// An 8-bit palette BMP, written by hand: stb's writer has no palette form.
Bytes palette_bmp(std::uint32_t width, std::uint32_t height, std::uint32_t palette_size, std::uint8_t index);
Bytes hdr(std::uint32_t width, std::uint32_t height);
Bytes pnm(std::uint32_t width, std::uint32_t height, int channels, bool sixteen_bit);
Bytes qoi(std::uint32_t width, std::uint32_t height, int channels);
Bytes dds(std::uint32_t width, std::uint32_t height, const char* four_cc);
// A DDS of the given compressed blocks, left to right, top to bottom.
Bytes dds_of_blocks(std::uint32_t width, std::uint32_t height, const char* four_cc, const Bytes& blocks);
Bytes ico_with_png(std::uint32_t side);
// A 32-bit or 24-bit DIB entry with its AND mask, whose left half is masked.
Bytes ico_with_bmp(std::uint32_t side, int bits);
Bytes gif();
Bytes webp();

// A PNG of IHDR and IEND only: enough for the header, nothing to decode.
Bytes png_header_only(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth, std::uint8_t color_type);
// A PNG chunk with its length and CRC.
Bytes png_chunk(const std::string& type, const Bytes& data);
Bytes deflate(const Bytes& data);

struct Fixture {
  std::string name;
  Bytes bytes;
  std::uint32_t width;
  std::uint32_t height;
  image::ColorType color;
  image::SampleDepth depth;
};
// One small image per decoded format (and per variant worth its own code path).
std::vector<Fixture> decoded_formats();

struct HostileCase {
  std::string name;
  Bytes bytes;
  // What the row must end in when it is not free to be either: an error text that contains
  // `error_contains`, or (when empty and `must_fail` is false) a text or a valid image.
  bool must_fail = false;
  std::string error_contains;
};
// One group per decoder: truncations, headers that claim more than the data, huge sides in a tiny
// file, inflate bombs, scan floods, offsets outside the file, run overflows, odd BMP headers.
std::vector<HostileCase> hostile_cases();

}  // namespace testing_support::images
