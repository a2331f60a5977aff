/*
 * Builds the image files that decoder tests run on, in memory and without sample files. A
 * deterministic gradient supplies the pixels, which go through an encoder or are laid out by hand
 * behind a header written field by field. Two tables come out of this: valid files with the size,
 * colour type and depth expected after decoding, and damaged or oversized ones. The second table
 * is mostly made by patching fixed offsets in files from the first kind of builder, so a change to
 * a builder's header layout can silently move what a patch hits.
 */
#include "capture/image_fixtures.hpp"

#include "capture/image_fixture_encoders.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
// Renamed, so that the encoder's copy of the reference codec does not meet the product's.
#define qoi_encode fixture_qoi_encode
#define qoi_decode fixture_qoi_decode
#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <qoi.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace testing_support::images {

namespace {

using image::ColorType;
using image::SampleDepth;

// Overwrites four bytes in place and never grows the buffer; the caller makes sure that at + 4 is
// within it. PNG and QOI store their numbers in this order, the little-endian writers below serve
// the other formats.
void put_be32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void append_be32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
}

// The size must not exceed that of the input, as the iterator is not checked.
Bytes truncated(const Bytes& bytes, std::size_t size) { return Bytes(bytes.begin(), bytes.begin() + size); }

// Callback for the stb writers, which hand over a file in several pieces; appending in order puts
// it together. The context is the Bytes to fill.
void collect(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// The scans of a JPEG: each SOS segment with its entropy-coded data.
struct Scan {
  // Half-open range: begin is the 0xFF of the SOS marker, end the 0xFF of the marker that follows
  // the scan's data.
  std::size_t begin;
  std::size_t end;
};
// Walks the segments from behind the two-byte SOI. A segment's length counts its own two bytes but
// not the marker, so a length of 31 moves on by 33. EOI has no length field; whether the marker
// test or the loop condition stops there, image_end is left pointing at it.
std::vector<Scan> jpeg_scans(const Bytes& b, std::size_t& image_end) {
  std::vector<Scan> scans;
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xD9) break;
    const std::size_t length = static_cast<std::size_t>(b[at + 2] << 8 | b[at + 3]);
    if (marker != 0xDA) {
      at += 2 + length;
      continue;
    }
    std::size_t end = at + 2 + length;
    // Inside the entropy-coded data, FF 00 is an escaped data byte and FF D0 to FF D7 are restart
    // markers. Neither ends the scan; any other FF pair does.
    while (end + 1 < b.size() && !(b[end] == 0xFF && b[end + 1] != 0 && (b[end + 1] < 0xD0 || b[end + 1] > 0xD7)))
      ++end;
    scans.push_back({at, end});
    at = end;
  }
  image_end = at;
  return scans;
}

constexpr int kTiffStripOffsets = 273;

// Returns where the value of the strip offsets entry is stored, not the value, so that a caller
// can overwrite it. Reads a little-endian file: the directory's offset is at byte 4, and its
// 12-byte entries follow a two-byte count, each with its value in the last four bytes. Throws if
// the tag is missing.
std::size_t tiff_strip_offsets_value(const Bytes& b) {
  const std::uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | static_cast<std::uint32_t>(b[7]) << 24;
  const std::size_t count = b[ifd] | b[ifd + 1] << 8;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + i * 12;
    if ((b[entry] | b[entry + 1] << 8) == kTiffStripOffsets) return entry + 8;
  }
  throw std::runtime_error("no strip offsets");
}

}  // namespace

void put_le16(Bytes& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put_le32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Any channel count other than 1, 2 or 3 is taken as RGBA. The samples are copied out because the
// image and its buffer end with this function.
std::vector<std::uint8_t> samples8(std::uint32_t width, std::uint32_t height, int channels) {
  auto image = gradient(width, height,
                        channels == 1   ? ColorType::Grey
                        : channels == 2 ? ColorType::GreyAlpha
                        : channels == 3 ? ColorType::Rgb
                                        : ColorType::Rgba);
  return {image.pixels.data(), image.pixels.data() + image.pixels.size()};
}

// The same arguments give the same pixels, so a test can build the gradient again and compare it
// with what was decoded. Samples are interleaved, row after row without padding.
image::Image gradient(std::uint32_t width, std::uint32_t height, ColorType color, SampleDepth depth) {
  const std::uint32_t channels = image::channel_count(color);
  const std::size_t sample = image::sample_bytes(depth);
  image::Image out{width, height, color, depth,
                   image::PixelBuffer::allocate(std::size_t{width} * height * channels * sample)};
  std::uint8_t* at = out.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint32_t c = 0; c < channels; ++c, at += sample) {
        const bool alpha = image::has_alpha(color) && c == channels - 1;
        // Pixel (2, 1) has 14 + 13 + 50 = 77 in channel 1 and an alpha of 128 + 3 = 131. Alpha
        // stays within 128 to 255, so no pixel is fully transparent and loses its colour.
        const std::uint32_t v8 = alpha ? 128 + (x + y) % 128 : (x * 7 + y * 13 + c * 50) & 0xFF;
        if (depth == SampleDepth::U8) {
          *at = static_cast<std::uint8_t>(v8);
        } else if (depth == SampleDepth::U16) {
          // Times 257 stretches 8 bits over 16, as 255 becomes 65535. The low bits of x are added
          // so that the samples are more than widened 8-bit ones: 77 at x = 2 gives 19791.
          const auto v = static_cast<std::uint16_t>(v8 * 257 + (x & 0xF));
          std::memcpy(at, &v, 2);
        } else {
          const float v = static_cast<float>(v8) / 255.0f;
          std::memcpy(at, &v, 4);
        }
      }
  return out;
}

// Throws when encoding fails, so that a test stops at the fixture instead of decoding empty input.
// The JPEG builder does the same.
Bytes png(std::uint32_t width, std::uint32_t height, ColorType color, SampleDepth depth) {
  auto encoded = image::encode_png(gradient(width, height, color, depth));
  if (!encoded) throw std::runtime_error(encoded.error());
  return *encoded;
}

Bytes jpeg(std::uint32_t width, std::uint32_t height, int quality) {
  auto encoded = image::encode_jpeg(gradient(width, height, ColorType::Rgb), quality);
  if (!encoded) throw std::runtime_error(encoded.error());
  return *encoded;
}

// With 3 channels stb writes a 40-byte info header, with 4 a longer V4 header with bit masks. The
// ICO builder and the patched cases further down count on these layouts.
Bytes bmp(std::uint32_t width, std::uint32_t height, int channels) {
  Bytes out;
  const auto pixels = samples8(width, height, channels);
  stbi_write_bmp_to_func(collect, &out, static_cast<int>(width), static_cast<int>(height), channels, pixels.data());
  return out;
}

// Gives every pixel the same palette index, which is deliberately not checked against the
// palette's size: an index past the end is one of the hostile cases.
Bytes palette_bmp(std::uint32_t width, std::uint32_t height, std::uint32_t palette_size, std::uint8_t index) {
  // BMP rows are padded to a multiple of four bytes: a width of 12 stays 12, 13 becomes 16.
  const std::uint32_t stride = (width + 3) / 4 * 4;
  const std::uint32_t offset = 14 + 40 + palette_size * 4;
  Bytes out(offset + stride * height, 0);
  out[0] = 'B';
  out[1] = 'M';
  put_le32(out, 2, static_cast<std::uint32_t>(out.size()));
  put_le32(out, 10, offset);
  put_le32(out, 14, 40);
  put_le32(out, 18, width);
  put_le32(out, 22, height);
  put_le16(out, 26, 1);
  put_le16(out, 28, 8);
  put_le32(out, 46, palette_size);
  // Entries are stored as blue, green, red and a reserved byte, and only blue is set. Index 3 is
  // therefore a blue of 120.
  for (std::uint32_t i = 0; i < palette_size; ++i) out[54 + i * 4] = static_cast<std::uint8_t>(i * 40);
  for (std::uint32_t i = offset; i < out.size(); ++i) out[i] = index;
  return out;
}

Bytes hdr(std::uint32_t width, std::uint32_t height) {
  auto image = gradient(width, height, ColorType::Rgb, SampleDepth::F32);
  Bytes out;
  stbi_write_hdr_to_func(collect, &out, static_cast<int>(width), static_cast<int>(height), 3,
                         reinterpret_cast<const float*>(image.pixels.data()));
  return out;
}

// Only 1 or 3 channels match a header, as everything but 1 is written as P6. The comment line in
// the header makes the decoder prove that it skips one.
Bytes pnm(std::uint32_t width, std::uint32_t height, int channels, bool sixteen_bit) {
  const std::string header = (channels == 1 ? "P5\n" : "P6\n") + std::to_string(width) + " " +
                             std::to_string(height) + "\n# a comment\n" + (sixteen_bit ? "65535" : "255") + "\n";
  Bytes out(header.begin(), header.end());
  const auto pixels = samples8(width, height, channels);
  for (std::uint8_t v : pixels) {
    // The low byte is derived from the high one but always differs from it, so swapped bytes show
    // up: 0x10 is written as 10 4A.
    if (sixteen_bit) out.push_back(v);  // big-endian: high byte first
    out.push_back(sixteen_bit ? static_cast<std::uint8_t>(v ^ 0x5A) : v);
  }
  return out;
}

Bytes qoi(std::uint32_t width, std::uint32_t height, int channels) {
  const auto pixels = samples8(width, height, channels);
  qoi_desc desc{width, height, static_cast<unsigned char>(channels), QOI_SRGB};
  int size = 0;
  void* encoded = fixture_qoi_encode(pixels.data(), &desc, &size);
  Bytes out(static_cast<std::uint8_t*>(encoded), static_cast<std::uint8_t*>(encoded) + size);
  // The QOI encoder allocates its result with malloc and leaves it to the caller, so it is freed
  // once copied.
  std::free(encoded);
  return out;
}

Bytes dds(std::uint32_t width, std::uint32_t height, const char* four_cc) {
  return dds_of_blocks(width, height, four_cc, dxt_blocks(samples8(width, height, 4), width, height, four_cc));
}

// Takes finished blocks, so a test can supply its own instead of those made from the gradient. The
// four_cc needs at least four characters.
Bytes dds_of_blocks(std::uint32_t width, std::uint32_t height, const char* four_cc, const Bytes& blocks) {
  // Four bytes of magic and a header of 124, the size written next. Fields not set below stay
  // zero.
  Bytes out(128, 0);
  std::memcpy(out.data(), "DDS ", 4);
  put_le32(out, 4, 124);
  // The flags say which fields are valid. The last one, 0x80000, makes the field at 20 the byte
  // size of the compressed data instead of a row's pitch.
  put_le32(out, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);
  put_le32(out, 12, height);
  put_le32(out, 16, width);
  put_le32(out, 20, static_cast<std::uint32_t>(blocks.size()));
  put_le32(out, 28, 1);
  put_le32(out, 76, 32);
  put_le32(out, 80, 0x4);
  std::memcpy(out.data() + 84, four_cc, 4);
  put_le32(out, 108, 0x1000);
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

namespace {
// Wraps one image in a directory of 6 bytes and a single entry of 16, so the image starts at 22,
// the offset stored in the entry.
Bytes ico_of(std::uint32_t side, std::uint16_t bits, const Bytes& entry) {
  Bytes out(22, 0);
  put_le16(out, 2, 1);
  put_le16(out, 4, 1);
  // A side is one byte in the directory, and 0 stands for 256.
  out[6] = static_cast<std::uint8_t>(side >= 256 ? 0 : side);
  out[7] = out[6];
  put_le16(out, 10, 1);
  put_le16(out, 12, bits);
  put_le32(out, 14, static_cast<std::uint32_t>(entry.size()));
  put_le32(out, 18, 22);
  out.insert(out.end(), entry.begin(), entry.end());
  return out;
}
}  // namespace

Bytes ico_with_png(std::uint32_t side) { return ico_of(side, 32, png(side, side, ColorType::Rgba)); }

// An icon holds a bitmap without the 14-byte file header, followed by a mask with one bit per
// pixel. Bits should be 24 or 32, since anything but 32 takes the 3-channel bitmap.
Bytes ico_with_bmp(std::uint32_t side, int bits) {
  const Bytes file = bmp(side, side, bits == 32 ? 4 : 3);
  Bytes dib(file.begin() + 14, file.end());
  // The height field of an icon's bitmap counts the colour rows and the mask rows together, hence
  // twice the side.
  put_le32(dib, 8, side * 2);
  // Mask rows are padded to four bytes as well: 16 pixels need two bytes and take four.
  const std::uint32_t mask_stride = (side + 31) / 32 * 4;
  for (std::uint32_t row = 0; row < side; ++row)
    for (std::uint32_t i = 0; i < mask_stride; ++i) {
      std::uint8_t bits8 = 0;
      // Sets the mask for the left half, which marks it transparent. For a side of 16 a row is FF
      // 00 00 00, for 32 it is FF FF 00 00.
      for (std::uint32_t b = 0; b < 8; ++b)
        if (i * 8 + b < side / 2) bits8 |= static_cast<std::uint8_t>(0x80 >> b);
      dib.push_back(bits8);
    }
  return ico_of(side, static_cast<std::uint16_t>(bits), dib);
}

Bytes gif() {
  const std::string text = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
  return Bytes(text.begin(), text.end());
}

Bytes webp() {
  // The length is given because the text contains zero bytes, at which a plain C string would end.
  // The RIFF size 0x1a is 26, the 34 bytes less the first eight.
  const std::string text("RIFF\x1a\x00\x00\x00WEBPVP8 \x0e\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 34);
  return Bytes(text.begin(), text.end());
}

// The length counts the data alone, while the checksum covers type and data. A correct checksum
// lets altered chunks get past that check to the decoding behind it. The type must be four
// characters.
Bytes png_chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  append_be32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  append_be32(out, static_cast<std::uint32_t>(crc));
  return out;
}

Bytes deflate(const Bytes& data) {
  // compressBound gives the worst case, so the output always fits; compress2 then sets size to the
  // bytes used and the buffer is cut to that.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

// A well-formed PNG whose data is 16 zero bytes whatever sides the header claims, so sides can be
// tested without allocating the pixels.
Bytes png_header_only(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth, std::uint8_t color_type) {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr(13, 0);
  put_be32(ihdr, 0, width);
  put_be32(ihdr, 4, height);
  ihdr[8] = bit_depth;
  ihdr[9] = color_type;
  const Bytes head = png_chunk("IHDR", ihdr);
  out.insert(out.end(), head.begin(), head.end());
  const Bytes idat = png_chunk("IDAT", deflate(Bytes(16, 0)));
  out.insert(out.end(), idat.begin(), idat.end());
  const Bytes end = png_chunk("IEND", {});
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

// The colour type and depth in a row are those after decoding, not those stored: a palette bitmap
// comes out as RGB, and a 24-bit icon as RGBA because its mask becomes alpha. The names are reused
// as prefixes by the truncated cases.
std::vector<Fixture> decoded_formats() {
  return {
      {"png_rgb", png(24, 16, ColorType::Rgb), 24, 16, ColorType::Rgb, SampleDepth::U8},
      {"png_rgba16", png(20, 12, ColorType::Rgba, SampleDepth::U16), 20, 12, ColorType::Rgba, SampleDepth::U16},
      {"png_grey", png(17, 9, ColorType::Grey), 17, 9, ColorType::Grey, SampleDepth::U8},
      {"jpeg", jpeg(32, 24), 32, 24, ColorType::Rgb, SampleDepth::U8},
      {"jpeg_progressive", progressive_jpeg(24, 16), 24, 16, ColorType::Rgb, SampleDepth::U8},
      {"tiff_rgb", tiff(20, 10, false), 20, 10, ColorType::Rgb, SampleDepth::U8},
      {"tiff_rgba", tiff(12, 8, true), 12, 8, ColorType::Rgba, SampleDepth::U8},
      {"bmp_rgb", bmp(16, 10, 3), 16, 10, ColorType::Rgb, SampleDepth::U8},
      {"bmp_rgba", bmp(9, 7, 4), 9, 7, ColorType::Rgba, SampleDepth::U8},
      {"bmp_palette", palette_bmp(12, 6, 16, 3), 12, 6, ColorType::Rgb, SampleDepth::U8},
      {"hdr", hdr(24, 8), 24, 8, ColorType::Rgb, SampleDepth::F32},
      {"pnm_p6", pnm(10, 6, 3, false), 10, 6, ColorType::Rgb, SampleDepth::U8},
      {"pnm_p5_16", pnm(9, 5, 1, true), 9, 5, ColorType::Grey, SampleDepth::U16},
      {"qoi_rgb", qoi(16, 12, 3), 16, 12, ColorType::Rgb, SampleDepth::U8},
      {"qoi_rgba", qoi(11, 7, 4), 11, 7, ColorType::Rgba, SampleDepth::U8},
      {"dds_dxt1", dds(16, 8, "DXT1"), 16, 8, ColorType::Rgb, SampleDepth::U8},
      {"dds_dxt5", dds(10, 6, "DXT5"), 10, 6, ColorType::Rgba, SampleDepth::U8},
      {"ico_png", ico_with_png(16), 16, 16, ColorType::Rgba, SampleDepth::U8},
      {"ico_bmp24", ico_with_bmp(16, 24), 16, 16, ColorType::Rgba, SampleDepth::U8},
      {"ico_bmp32", ico_with_bmp(32, 32), 32, 32, ColorType::Rgba, SampleDepth::U8},
  };
}

std::vector<HostileCase> hostile_cases() {
  std::vector<HostileCase> rows;
  // Truncation at several offsets: always a text, never a partly filled image.
  for (const auto& fixture : decoded_formats())
    for (const double at : {0.2, 0.5, 0.9})
      rows.push_back({fixture.name + "_cut_at_" + std::to_string(static_cast<int>(at * 100)),
                      truncated(fixture.bytes, static_cast<std::size_t>(fixture.bytes.size() * at)), true, ""});

  // PNG: a header claiming more rows than the data holds; huge sides in a tiny file; inflate
  // bombs in IDAT and in the compressed ancillary chunks.
  {
    Bytes claims = png(24, 16, ColorType::Rgb);
    // The IHDR data is 13 bytes from offset 16, behind the signature, the length and the type.
    Bytes ihdr(claims.begin() + 16, claims.begin() + 29);
    put_be32(ihdr, 4, 400);
    Bytes head = png_chunk("IHDR", ihdr);
    // The rebuilt chunk is again 25 bytes and fits exactly over the old one. Its checksum is new,
    // so the false height of 400 is what the decoder meets, not a checksum error.
    std::copy(head.begin(), head.end(), claims.begin() + 8);
    rows.push_back({"png_claims_more_rows", claims, true, "PNG"});
    rows.push_back({"png_huge_sides_tiny_file", png_header_only(8000, 2500, 8, 2), true, "PNG"});

    // Builds a square 8-bit grey PNG with an extra chunk between IHDR and IDAT. An empty extra
    // adds nothing.
    const auto with_chunks = [](std::uint32_t side, const Bytes& extra, const Bytes& idat_data) {
      Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
      Bytes ihdr(13, 0);
      put_be32(ihdr, 0, side);
      put_be32(ihdr, 4, side);
      ihdr[8] = 8;
      ihdr[9] = 0;
      for (const Bytes& chunk : {png_chunk("IHDR", ihdr), extra, png_chunk("IDAT", deflate(idat_data)),
                                 png_chunk("IEND", {})})
        out.insert(out.end(), chunk.begin(), chunk.end());
      return out;
    };
    Bytes rows_of_zeros(std::size_t{64} * 65, 0);  // filter byte and 64 samples a row
    Bytes idat_bomb(64 * 1024 * 1024, 0);          // far more than 64 rows
    rows.push_back({"png_inflate_bomb_idat", with_chunks(64, {}, idat_bomb)});
    // A zTXt chunk is a keyword, its closing zero, the compression method 0 and the compressed
    // text. The iCCP chunk below is built the same way, with a profile name.
    Bytes ztxt{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    const Bytes text_bomb = deflate(Bytes(64 * 1024 * 1024, 'a'));
    ztxt.insert(ztxt.end(), text_bomb.begin(), text_bomb.end());
    rows.push_back({"png_inflate_bomb_ztxt", with_chunks(64, png_chunk("zTXt", ztxt), rows_of_zeros)});
    Bytes iccp{'i', 'c', 'c', 0, 0};
    iccp.insert(iccp.end(), text_bomb.begin(), text_bomb.end());
    rows.push_back({"png_inflate_bomb_iccp", with_chunks(64, png_chunk("iCCP", iccp), rows_of_zeros)});
  }

  // JPEG: a frame header claiming far more than the scan; thousands of scans.
  {
    Bytes claims = jpeg(32, 24);
    // Looks for the baseline frame header, FF C0. Behind the marker come two bytes of length and
    // one of precision, then the height at + 5 and the width at + 7: 8000 rows of 2000 pixels.
    for (std::size_t at = 2; at + 9 < claims.size(); ++at)
      if (claims[at] == 0xFF && claims[at + 1] == 0xC0) {
        claims[at + 5] = 8000 >> 8;
        claims[at + 6] = 8000 & 0xFF;
        claims[at + 7] = 2000 >> 8;
        claims[at + 8] = 2000 & 0xFF;
        break;
      }
    rows.push_back({"jpeg_huge_sides_tiny_file", claims, true, "JPEG"});
    // The first scan (DC, first pass) again and again: each repeat decodes like the first.
    const Bytes progressive = progressive_jpeg(64, 48);
    std::size_t image_end = 0;
    const Scan first = jpeg_scans(progressive, image_end).front();
    // Everything up to the end of the first scan, then 3000 more copies of it, then the untouched
    // rest. The tables the scan needs are already in the first part.
    Bytes flood(progressive.begin(), progressive.begin() + static_cast<std::ptrdiff_t>(first.end));
    for (int i = 0; i < 3000; ++i)
      flood.insert(flood.end(), progressive.begin() + static_cast<std::ptrdiff_t>(first.begin),
                   progressive.begin() + static_cast<std::ptrdiff_t>(first.end));
    flood.insert(flood.end(), progressive.begin() + static_cast<std::ptrdiff_t>(first.end), progressive.end());
    rows.push_back({"jpeg_thousands_of_scans", flood, true, "scans"});
  }

  // TIFF: the strip's offset past the end of the file.
  {
    Bytes strips = tiff(20, 10, false);
    put_le32(strips, tiff_strip_offsets_value(strips), 0x7FFFFF00);
    rows.push_back({"tiff_strip_past_the_end", strips, true, "TIFF"});
  }

  // BMP: top-down (negative height) is valid; the smallest height, an overflowing one, odd
  // masks and a palette index past the palette.
  {
    Bytes top_down = bmp(16, 10, 3);
    put_le32(top_down, 22, static_cast<std::uint32_t>(-10));
    rows.push_back({"bmp_negative_height_is_top_down", top_down});
    Bytes smallest = bmp(16, 10, 3);
    // This is the lowest signed 32-bit number, and its negation does not fit in the same type, so
    // turning it into a row count needs care.
    put_le32(smallest, 22, 0x80000000u);
    rows.push_back({"bmp_smallest_height", smallest, true, "BMP"});
    Bytes overflowing = bmp(16, 10, 3);
    // At 48 bytes a row, this many rows overflow a 32-bit size.
    put_le32(overflowing, 22, 0x7FFFFFFFu);
    rows.push_back({"bmp_overflowing_height", overflowing, true, ""});
    Bytes masks = bmp(9, 7, 4);  // a V4 header with bit fields
    // The masks for red, green, blue and alpha start at 54. They are a single bit, all 32 bits,
    // none, and two bits with a gap between them.
    put_le32(masks, 54, 0x00000001u);
    put_le32(masks, 58, 0xFFFFFFFFu);
    put_le32(masks, 62, 0u);
    put_le32(masks, 66, 0x80000001u);
    rows.push_back({"bmp_odd_masks", masks});
    rows.push_back({"bmp_palette_index_out_of_range", palette_bmp(12, 6, 2, 200)});
    rows.push_back({"bmp_huge_sides_tiny_file", [] {
                      Bytes b = bmp(4, 4, 3);
                      put_le32(b, 18, 8000);
                      put_le32(b, 22, 2000);
                      return b;
                    }(),
                    true, "BMP"});
  }

  // ICO: the entry's offset and size outside the file.
  {
    Bytes offset = ico_with_png(16);
    // Adding a length of 256 or more to this offset wraps around in 32 bits and would land inside
    // the file again.
    put_le32(offset, 18, 0xFFFFFF00u);
    rows.push_back({"ico_offset_outside", offset, true, "ICO"});
    Bytes size = ico_with_bmp(16, 24);
    put_le32(size, 14, 0x7FFFFFFFu);
    rows.push_back({"ico_size_outside", size, true, "ICO"});
    Bytes count = ico_with_png(16);
    // 5000 entries of 16 bytes would need 80,000 bytes of directory, far more than the file has.
    put_le16(count, 4, 5000);
    rows.push_back({"ico_count_outside", count, true, "ICO"});
  }

  // DDS: a mip count far beyond the file (only the first level is read), and sides the data
  // cannot hold.
  {
    Bytes mips = dds(16, 8, "DXT5");
    put_le32(mips, 28, 0xFFFFFFFFu);
    rows.push_back({"dds_mip_count_outside", mips});
    Bytes sides = dds(16, 8, "DXT1");
    // DXT1 takes 8 bytes for 4 by 4 pixels, so 8192 by 2048 would need 8 MiB of blocks. The file
    // holds 64 bytes.
    put_le32(sides, 12, 2048);
    put_le32(sides, 16, 8192);
    rows.push_back({"dds_huge_sides_tiny_file", sides, true, "DDS"});
  }

  // QOI: runs that overflow the pixel count; sides the data cannot hold.
  {
    Bytes runs = qoi(4, 4, 3);
    const std::size_t body = 14;
    Bytes flood(runs.begin(), runs.begin() + body);
    // QOI stores a run's length less one, and 61 is the highest value, as the next two are taken
    // by other tags. A hundred such runs make 6200 pixels for an image of 16.
    for (int i = 0; i < 100; ++i) flood.push_back(0xC0 | 61);  // 62 pixels each
    // Puts the 8-byte end marker back, so that the runs are the only thing wrong.
    flood.insert(flood.end(), runs.end() - 8, runs.end());
    rows.push_back({"qoi_run_overflow", flood});
    Bytes sides = qoi(4, 4, 3);
    put_be32(sides, 4, 8000);
    put_be32(sides, 8, 2000);
    rows.push_back({"qoi_huge_sides_tiny_file", sides, true, "QOI"});
  }

  // PNM and HDR: headers claiming more than the data.
  {
    const std::string text = "P6\n8000 2000\n255\n\x01\x02\x03";
    rows.push_back({"pnm_huge_sides_tiny_file", Bytes(text.begin(), text.end()), true, "PNM"});
    // Twenty nines are more than an unsigned 64-bit integer can hold.
    const std::string overflow = "P6\n99999999999999999999 1\n255\n\x01\x02\x03";
    rows.push_back({"pnm_overflowing_number", Bytes(overflow.begin(), overflow.end()), true, "PNM"});
    Bytes claims = hdr(24, 8);
    const std::string from = "-Y 8 +X 24";
    // Relies on the encoder writing the size line in just this form. The new text has the same
    // length, so nothing behind it moves, and the header asks for a ninth row that is not there.
    auto at = std::search(claims.begin(), claims.end(), from.begin(), from.end());
    const std::string to = "-Y 9 +X 24";
    std::copy(to.begin(), to.end(), at);
    rows.push_back({"hdr_claims_more_rows", claims, true, "HDR"});
  }
  return rows;
}

}  // namespace testing_support::images
