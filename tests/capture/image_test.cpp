/*
 * Checks the image decoders, the triangle resampler and the normaliser from outside, by feeding
 * them fixture bytes and comparing sizes, samples, mime types and error texts. The facility tests
 * call the sniffing, probing, decoding and resizing functions directly. The normalisation tests go
 * through normalize_image_input, and where they look inside a result they pass it to output_of,
 * which undoes the base64 and probes the header again. The tests share no mutable state, so their
 * order does not matter. Most error texts are compared whole, so rewording a message breaks the
 * tests that name it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "capture/image/image.hpp"
#include "capture/image/normalize.hpp"
#include "capture/image_fixtures.hpp"
#include "util/base64.hpp"

using namespace ruva;

namespace {

namespace image = capture::image;
namespace fixtures = testing_support::images;
using image::ColorType;
using image::SampleDepth;
using fixtures::Bytes;

// Indexes bytes, so it is right only for 8-bit images; the 16-bit tests copy two bytes out with
// memcpy instead.
std::uint8_t sample8(const image::Image& img, std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  return img.pixels.data()[std::size_t{y} * img.stride() + std::size_t{x} * image::channel_count(img.color) + c];
}

// The normalised output, decoded back, with its mime type.
struct Output {
  std::string mime;
  Bytes bytes;
  image::ImageHeader header;
};
// The mime type is the one the normaliser claims, while the header comes from the bytes
// themselves, so a test can catch the two disagreeing.
Output output_of(const image::NormalizedImage& normalized) {
  Output out{normalized.mime, util::base64_decode(normalized.base64).value(), {}};
  out.header = image::probe_header(out.bytes).value();
  return out;
}

TEST(ImageFacility, SniffKnowsTheFourteenSignaturesFromTheFirstBytes) {
  // Signatures with zero bytes inside need the explicit length, because a std::string built from a
  // plain literal stops at the first zero. The AVIF literal is split after \x1c since the
  // following f would otherwise be read as another hex digit.
  const std::pair<std::string, std::optional<image::Format>> cases[] = {
      {"\x89PNG\r\n\x1a\n", image::Format::Png},
      {"\xFF\xD8\xFF" "\xE0", image::Format::Jpeg},
      {"GIF87a", image::Format::Gif},
      {"GIF89a", image::Format::Gif},
      {std::string("RIFF\0\0\0\0WEBP", 12), image::Format::WebP},
      {std::string("II*\0", 4), image::Format::Tiff},
      {std::string("MM\0*", 4), image::Format::Tiff},
      {"DDS |", image::Format::Dds},
      {"BM6", image::Format::Bmp},
      {std::string("\0\0\1\0\1\0", 6), image::Format::Ico},
      {"#?RADIANCE\n", image::Format::Hdr},
      {"#?RGBE\n", image::Format::Hdr},
      {std::string("\0\0\0\x1c" "ftypavif", 12), image::Format::Avif},
      {"\x76\x2f\x31\x01", image::Format::OpenExr},
      {"qoif", image::Format::Qoi},
      {"P6\n", image::Format::Pnm},
      {"P1 ", image::Format::Pnm},
      {"farbfeld", image::Format::Farbfeld},
      {"RIFF\0\0\0\0WAVE", std::nullopt},
      {"P9\n", std::nullopt},
      {"<svg", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, format] : cases) {
    const Bytes bytes(text.begin(), text.end());
    EXPECT_EQ(image::sniff(bytes), format) << text;
  }
  // Only the first 16 bytes count: a signature further in is not seen.
  Bytes late(16, ' ');
  // The signature starts at offset 16, the first byte outside the window.
  for (char c : std::string("qoif")) late.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(image::sniff(late), std::nullopt);
}

TEST(ImageFacility, RecognisedFormatsWithoutADecoderAndUnknownDataAnswerTexts) {
  EXPECT_EQ(image::probe_header(fixtures::gif()).error(), "The image format GIF is not supported.");
  EXPECT_EQ(image::probe_header(fixtures::webp()).error(), "The image format WebP is not supported.");
  // PNM does have a decoder, as the binary fixtures show, so here the variant decides and not the
  // format alone: P3 stores its samples as decimal text and is refused under a name of its own.
  const std::string ascii = "P3\n1 1\n255\n0 0 0\n";
  EXPECT_EQ(image::decode(Bytes(ascii.begin(), ascii.end()), {}).error(),
            "The image format PNM (ASCII, bitmap or PAM) is not supported.");
  const std::string farbfeld = "farbfeld\0\0\0\1\0\0\0\1";
  EXPECT_EQ(image::decode(Bytes(farbfeld.begin(), farbfeld.end()), {}).error(),
            "The image format farbfeld is not supported.");
  // Data that matches no signature gets a different text from a known format that has no decoder.
  EXPECT_EQ(image::decode(Bytes{1, 2, 3}, {}).error(), "The image format could not be recognised.");
}

TEST(ImageFacility, EveryDecodedFormatProbesAndDecodesToItsSizeColourAndDepth) {
  for (const auto& f : fixtures::decoded_formats()) {
    SCOPED_TRACE(f.name);
    auto header = image::probe_header(f.bytes);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, f.width);
    EXPECT_EQ(header->height, f.height);
    auto decoded = image::decode(f.bytes, {});
    ASSERT_TRUE(decoded) << decoded.error();
    // The decoded size must equal the fixture's, since no target size is passed and nothing may be
    // scaled down.
    EXPECT_EQ(decoded->size(), (image::Size{f.width, f.height}));
    EXPECT_EQ(decoded->color, f.color);
    EXPECT_EQ(decoded->depth, f.depth);
    // Rows lie back to back with no padding after the last one. The whole-buffer memcmp in the
    // lossless test relies on the same layout.
    EXPECT_EQ(decoded->pixels.size(), decoded->stride() * f.height);
  }
}

TEST(ImageFacility, LosslessFormatsGiveBackTheSamplesTheyWereWrittenWith) {
  // One expected buffer serves all five formats, so each decoder must deliver the same channel
  // order and top-down rows, whatever its file layout is.
  const auto expected = fixtures::gradient(16, 12, ColorType::Rgb);
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, Bytes>>{
           {"png", fixtures::png(16, 12, ColorType::Rgb)},
           {"tiff", fixtures::tiff(16, 12, false)},
           {"bmp", fixtures::bmp(16, 12, 3)},
           {"pnm", fixtures::pnm(16, 12, 3, false)},
           {"qoi", fixtures::qoi(16, 12, 3)},
       }) {
    auto decoded = image::decode(bytes, {});
    ASSERT_TRUE(decoded) << name << ": " << decoded.error();
    EXPECT_EQ(0, std::memcmp(decoded->pixels.data(), expected.pixels.data(), expected.pixels.size())) << name;
  }
  // 16-bit PNM samples are big-endian in the file and native once decoded.
  auto wide = image::decode(fixtures::pnm(9, 5, 1, true), {});
  ASSERT_TRUE(wide);
  std::uint16_t first;
  std::memcpy(&first, wide->pixels.data(), 2);
  // The high byte is the gradient value and the low byte is that value XOR 0x5A, so the two differ
  // and a missed byte swap shows. This sample is 0x005A, which would read as 0x5A00 if swapped.
  EXPECT_EQ(first, 0x0000 | (0 << 8) | (0 ^ 0x5A));
  std::uint16_t second;
  std::memcpy(&second, wide->pixels.data() + 2, 2);
  // The next pixel has the value 7, giving 0x075D, or 1885.
  EXPECT_EQ(second, (7 << 8) | (7 ^ 0x5A));
  // The same for 16-bit PNG.
  const auto png16 = fixtures::gradient(20, 12, ColorType::Rgba, SampleDepth::U16);
  auto decoded16 = image::decode(fixtures::png(20, 12, ColorType::Rgba, SampleDepth::U16), {});
  ASSERT_TRUE(decoded16);
  EXPECT_EQ(0, std::memcmp(decoded16->pixels.data(), png16.pixels.data(), png16.pixels.size()));
}

// DXT's blocks round the same on every platform: ends widened by repeating their top bits,
// thirds and halves and alpha steps truncated; DXT1's three-colour mode only where the first end
// is not the greater, DXT5's six-step alpha with 0 and 255 where the first alpha is not.
TEST(ImageFacility, DxtBlocksDecodeToTheReferencePixels) {
  // In the first case the ends are 0x001F (blue) and 0xF800 (red). The first is not the greater,
  // so code 2 is their half, 255 / 2 = 127, and code 3 is black. Index byte 0xE4 holds the codes
  // 0, 1, 2, 3 from its low bits up, which gives blue, red, half, black for the first row. DXT3
  // alpha is a nibble times 17, so byte 0x10 gives 0 and then 17.
  struct Case {
    const char* name;
    const char* four_cc;
    Bytes block;
    std::vector<int> rgba;  // the 16 pixels; DXT1 decodes to RGB, its alpha is not compared
  } cases[] = {
      {"DXT1 three colours", "DXT1", {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0x1B, 0x4E, 0xB1},
       {0, 0, 255, 255, 255, 0, 0, 255, 127, 0, 127, 255, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 127, 255,
        255, 0, 0, 255, 0, 0, 255, 255, 127, 0, 127, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 255,
        255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0, 127, 0, 127, 255}},
      {"DXT3", "DXT3", {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x6B, 0x9A, 0x86, 0x31, 0xE4, 0x1B, 0x4E, 0xB1},
       {156, 77, 90, 0, 49, 48, 49, 17, 120, 67, 76, 34, 84, 57, 62, 51, 84, 57, 62, 68, 120, 67, 76, 85,
        49, 48, 49, 102, 156, 77, 90, 119, 120, 67, 76, 136, 84, 57, 62, 153, 156, 77, 90, 170, 49, 48, 49, 187,
        49, 48, 49, 204, 156, 77, 90, 221, 84, 57, 62, 238, 120, 67, 76, 255}},
      {"DXT5 eight alphas", "DXT5",
       {200, 10, 0x88, 0xC6, 0xFA, 0x05, 0x39, 0x77, 0x6B, 0x9A, 0x86, 0x31, 0xE4, 0x1B, 0x4E, 0xB1},
       {156, 77, 90, 200, 49, 48, 49, 10, 120, 67, 76, 172, 84, 57, 62, 145, 84, 57, 62, 118, 120, 67, 76, 91,
        49, 48, 49, 64, 156, 77, 90, 37, 120, 67, 76, 91, 84, 57, 62, 200, 156, 77, 90, 118, 49, 48, 49, 118,
        49, 48, 49, 145, 156, 77, 90, 64, 84, 57, 62, 91, 120, 67, 76, 145}},
      {"DXT5 six alphas", "DXT5",
       {10, 200, 0x88, 0xC6, 0xFA, 0x05, 0x39, 0x77, 0x86, 0x31, 0x6B, 0x9A, 0xE4, 0x1B, 0x4E, 0xB1},
       {49, 48, 49, 10, 156, 77, 90, 200, 84, 57, 62, 48, 120, 67, 76, 86, 120, 67, 76, 124, 84, 57, 62, 162,
        156, 77, 90, 0, 49, 48, 49, 255, 84, 57, 62, 162, 120, 67, 76, 10, 49, 48, 49, 124, 156, 77, 90, 124,
        156, 77, 90, 86, 49, 48, 49, 0, 120, 67, 76, 162, 84, 57, 62, 86}},
  };
  // For DXT5, ends 200 and 10 make alpha code 2 (6·200 + 10) / 7 = 172, while 10 and 200 make it
  // (4·10 + 200) / 5 = 48. The last case also has its colour ends in ascending order and still
  // expects thirds, (2·49 + 156) / 3 = 84: the three-colour mode belongs to DXT1 alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = image::decode(fixtures::dds_of_blocks(4, 4, c.four_cc, c.block), {});
    ASSERT_TRUE(decoded) << decoded.error();
    const std::uint32_t channels = image::channel_count(decoded->color);
    // Fatal on a mismatch, because the loop below takes its sample count from the decoded image.
    // The expected table always has four values per pixel, and for DXT1 the fourth is skipped.
    ASSERT_EQ(channels, std::string(c.four_cc) == "DXT1" ? 3u : 4u);
    for (std::uint32_t i = 0; i < 16; ++i)
      for (std::uint32_t k = 0; k < channels; ++k)
        EXPECT_EQ(sample8(*decoded, i % 4, i / 4, k), c.rgba[i * 4 + k]) << "pixel " << i << " sample " << k;
  }
}

TEST(ImageFacility, IconBitmapsTakeTheirAndMaskAsTransparency) {
  for (int bits : {24, 32}) {
    auto decoded = image::decode(fixtures::ico_with_bmp(16, bits), {});
    ASSERT_TRUE(decoded) << decoded.error();
    // The first and last rows are both tested, so a mask read with the wrong row length or
    // starting point is likely to show in one of them. Columns 7 and 8 are the two sides of the
    // mask's edge in a 16-pixel row.
    for (std::uint32_t y : {0u, 15u}) {
      EXPECT_EQ(sample8(*decoded, 0, y, 3), 0) << bits;   // left half masked
      EXPECT_EQ(sample8(*decoded, 7, y, 3), 0) << bits;
      EXPECT_NE(sample8(*decoded, 8, y, 3), 0) << bits;  // right half kept
    }
    // The colours are the bitmap's, rows top-down.
    const auto expected = fixtures::gradient(16, 16, ColorType::Rgb);
    // Row 3 is off centre on purpose of the check: with the rows upside down it would hold source
    // row 12 instead.
    EXPECT_EQ(sample8(*decoded, 9, 3, 1), sample8(expected, 9, 3, 1)) << bits;
  }
}

TEST(ImageFacility, LimitsAreCheckedOnTheHeaderBeforeAnyPixelMemory) {
  // 4096 × 4097 RGBA at 16 bits needs 32 KiB more than 128 MiB.
  auto exact = image::decode(fixtures::png_header_only(4096, 4097, 16, 6), {});
  ASSERT_FALSE(exact);
  // Refused on the header, not for its missing data.
  EXPECT_EQ(exact.error(), "The decoded image would need more than 134217728 bytes of memory.");
  // One pixel past the side limit. At 8193 bytes of grey samples the memory budget is nowhere near
  // reached, so only the side check can answer.
  auto sides = image::decode(fixtures::png_header_only(8193, 1, 8, 0), {});
  EXPECT_EQ(sides.error(), "The image is 8193x1 pixels, outside the decoder's limit of 8192x8192.");
  // Checked arithmetic: sides near 2^32 do not wrap into a small budget.
  auto wrapped = image::decode(fixtures::png_header_only(0x80000000u, 0x80000000u, 16, 6),
                               {.max_width = 0xFFFFFFFFu, .max_height = 0xFFFFFFFFu});
  // The product is 2^31 · 2^31 · 8 bytes = 2^65, which would become 0 in plain 64-bit arithmetic
  // and pass. The side limits are raised in the call so that the memory check is the one to
  // answer.
  EXPECT_EQ(wrapped.error(), "The decoded image would need more than 134217728 bytes of memory.");
}

// 4096 · 4096 · 8 bytes is exactly 134217728, so the budget is inclusive. Together with the
// 4097-row case at the end this pins the limit from both sides.
TEST(ImageFacility, A16BitRgbaImageOfExactly128MiBIsAcceptedAndStaysPng) {
  // Flat, so that making the fixture stays quick.
  image::Image flat{4096, 4096, ColorType::Rgba, SampleDepth::U16, image::PixelBuffer::allocate(134'217'728)};
  // Every sample becomes 0x7F7F, alpha included.
  std::memset(flat.pixels.data(), 0x7F, flat.pixels.size());
  const auto bytes = image::encode_png(flat).value();
  auto normalized = image::normalize_image_input(bytes, "big.png", bytes.size(), 256);
  ASSERT_TRUE(normalized) << normalized.error();
  const auto out = output_of(*normalized);
  EXPECT_EQ(out.mime, "image/png");
  EXPECT_EQ(out.header.width, 256u);
  // The depth survives both the resize to 256 pixels and the PNG encoding.
  EXPECT_EQ(out.header.depth, SampleDepth::U16);
  // Both sides are within 8192, so it is the decoder's memory text that must come through the
  // normaliser unchanged.
  EXPECT_EQ(image::normalize_image_input(fixtures::png_header_only(4096, 4097, 16, 6), "n", 1, 256).error(),
            "The decoded image would need more than 134217728 bytes of memory.");
}

TEST(ImageFacility, JpegIsDecodedAtTheSmallestDctScaleThatStillCoversTheTarget) {
  const auto bytes = fixtures::jpeg(400, 300);
  // The target is a lower bound for both sides, not the size to return. For 399 × 299 the half
  // scale, 200 × 150, is too small, so the full image comes back, and shrinking it exactly is left
  // to a resize.
  const std::pair<image::Size, image::Size> cases[] = {
      {{}, {400, 300}},           // no target: full size
      {{157, 118}, {200, 150}},   // 1/4 would give 100 × 75
      {{100, 75}, {100, 75}},     // exactly 1/4
      {{50, 37}, {50, 38}},       // 1/8 rounds up
      {{399, 299}, {400, 300}},
  };
  for (const auto& [target, size] : cases) {
    auto decoded = image::decode(bytes, {}, target);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->size(), size) << target.width;
  }
}

TEST(ImageFacility, TriangleFilterWeighsNeighboursByDistanceAndKeepsTheSampleType) {
  image::Image row{4, 1, ColorType::Grey, SampleDepth::U8, image::PixelBuffer::allocate(4)};
  const std::uint8_t values[] = {0, 100, 200, 255};
  std::memcpy(row.pixels.data(), values, 4);
  // Halving the width stretches the filter to a radius of 2 source pixels. The first output pixel
  // is centred at 1.0 and the source pixels at 0.5, 1.5 and 2.5, so their weights are 1 − 0.5/2 =
  // 0.75, 0.75 and 0.25. The filter is cut off at the image's edge, which is why the sum is
  // divided by 1.75 and not by 2.
  const auto half = image::resize_triangle(row, {2, 1});
  EXPECT_EQ(sample8(half, 0, 0, 0), 71);   // (0·0.75 + 100·0.75 + 200·0.25) / 1.75
  EXPECT_EQ(sample8(half, 1, 0, 0), 209);  // (100·0.25 + 200·0.75 + 255·0.75) / 1.75

  // A flat image stays flat through both axes and any ratio; depth and colour type stay.
  auto flat = fixtures::gradient(37, 23, ColorType::Rgba, SampleDepth::U16);
  // Overwrites the gradient two bytes at a time, since each sample is 16 bits wide.
  for (std::size_t i = 0; i < flat.pixels.size(); i += 2) {
    const std::uint16_t v = 40000;
    std::memcpy(flat.pixels.data() + i, &v, 2);
  }
  // The sizes cover an uneven reduction, a doubling, and a case where the height stays as it is
  // and only the width shrinks. Weights that did not add up to one would move the value away from
  // 40000.
  for (const image::Size size : {image::Size{5, 3}, image::Size{74, 46}, image::Size{1, 23}}) {
    const auto out = image::resize_triangle(flat, size);
    EXPECT_EQ(out.size(), size);
    EXPECT_EQ(out.depth, SampleDepth::U16);
    EXPECT_EQ(out.color, ColorType::Rgba);
    for (std::size_t i = 0; i < out.pixels.size(); i += 2) {
      std::uint16_t v;
      std::memcpy(&v, out.pixels.data() + i, 2);
      ASSERT_EQ(v, 40000) << size.width << "x" << size.height << " at " << i;
    }
  }
}

// Stage one fits the image into the edge and rounds to a box; stage two scales the original by the
// smaller of the box's two ratios and rounds again. Rounding can therefore cost a few pixels that
// a single stage would keep.
TEST(ImageNormalization, OutputSizeIsFittedInTwoRoundedStages) {
  // For 16 × 4000 at 256, the ratio 0.064 gives a box of 1 × 256. The ratios are then 1/16 =
  // 0.0625 and 0.064, and the smaller makes the height 4000 · 0.0625 = 250. For 8192 × 2441 the
  // box height rounds from 467.2 to 467, and 467 / 2441 brings the width to 1567.
  struct Case {
    std::uint32_t width, height, edge;
    image::Size size;
  } cases[] = {
      {4000, 3000, 1568, {1568, 1176}},
      {1000, 800, 1568, {1000, 800}},
      {16, 4000, 256, {1, 250}},       // the box is 1 × 256, so r2 = 1/16
      {8192, 2441, 1568, {1567, 467}},  // the box is 1568 × 467
      {3000, 4000, 100, {192, 256}},    // the edge is at least 256
      {9000, 9000, 99999, {8192, 8192}},
      {300, 200, 0, {256, 171}},
      {1, 8192, 1568, {1, 1568}},
  };
  // The rows also fix the bounds: an edge of 0 or 100 counts as 256, 99999 counts as 8192, an
  // image that already fits is not enlarged, and a side that would round to 0 stays 1.
  for (const auto& c : cases)
    EXPECT_EQ(image::fitted_size(c.width, c.height, c.edge), c.size) << c.width << "x" << c.height << "@" << c.edge;
}

TEST(ImageNormalization, ScalesAndReencodesByAlpha) {
  // Sources with an alpha channel expect PNG and those without expect JPEG, whatever the input
  // format was. The 1000 × 800 PNG shows that an image already small enough is still re-encoded.
  struct Case {
    std::string name;
    Bytes bytes;
    std::uint32_t edge;
    std::string mime;
    std::uint32_t width, height;
  } cases[] = {
      {"jpeg 4000x3000", fixtures::jpeg(4000, 3000), 1568, "image/jpeg", 1568, 1176},
      {"png rgb 1000x800", fixtures::png(1000, 800, ColorType::Rgb), 1568, "image/jpeg", 1000, 800},
      {"png rgba", fixtures::png(300, 200, ColorType::Rgba), 1568, "image/png", 300, 200},
      {"png grey+alpha", fixtures::png(300, 200, ColorType::GreyAlpha), 256, "image/png", 256, 171},
      {"png 16x4000", fixtures::png(16, 4000, ColorType::Rgb), 256, "image/jpeg", 1, 250},
      {"png 8192x2441", fixtures::png(8192, 2441, ColorType::Grey), 1568, "image/jpeg", 1567, 467},
      {"hdr", fixtures::hdr(24, 8), 256, "image/jpeg", 24, 8},
      {"qoi rgba", fixtures::qoi(11, 7, 4), 256, "image/png", 11, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto normalized = image::normalize_image_input(c.bytes, "a name", 12345, c.edge);
    ASSERT_TRUE(normalized) << normalized.error();
    EXPECT_EQ(normalized->name, "a name");
    EXPECT_EQ(normalized->size, 12345u);  // the caller's figure, not the output's
    const auto out = output_of(*normalized);
    EXPECT_EQ(out.mime, c.mime);
    // Checks the real encoding against the mime type, so a wrong label on correct bytes fails too.
    EXPECT_EQ(out.header.format, c.mime == "image/png" ? image::Format::Png : image::Format::Jpeg);
    EXPECT_EQ(out.header.width, c.width);
    EXPECT_EQ(out.header.height, c.height);
  }
}

TEST(ImageNormalization, RefusesSidesOutsideTheLimitsBeforeDecoding) {
  // The 5000 × 5000 row has both sides under 8192 and would need only 75000000 bytes as 8-bit RGB,
  // so neither limit of the decoder explains its refusal: the normaliser has a tighter one of its
  // own. The 8192 × 2441 image in the scaling test, 19996672 pixels, still passes it.
  const std::pair<std::string, Bytes> cases[] = {
      {"9000x10 rgba", fixtures::png_header_only(9000, 10, 8, 6)},
      {"5000x5000", fixtures::png_header_only(5000, 5000, 8, 2)},
      {"zero width", fixtures::png_header_only(0, 10, 8, 2)},
      {"zero height", fixtures::png_header_only(10, 0, 8, 2)},
      {"bmp 8193", fixtures::bmp(4, 4, 3)},
  };
  // Binds by value, as the table is const and one entry is altered below.
  for (auto [name, bytes] : cases) {
    // A BMP keeps its width little-endian at offset 18, so 0x01 and 0x20 make 0x2001. The two
    // higher bytes are already zero from the original width of 4.
    if (name == "bmp 8193") bytes[18] = 0x01, bytes[19] = 0x20;  // width 8193
    EXPECT_EQ(image::normalize_image_input(bytes, "n", 1, 1568).error(), "Image dimensions exceed the decode limit.")
        << name;
  }
  // An unsupported format keeps its own text and is not reported as a size problem.
  EXPECT_EQ(image::normalize_image_input(fixtures::gif(), "n", 1, 1568).error(),
            "The image format GIF is not supported.");
}

TEST(ImageNormalization, JpegOutputIsBaselineYCbCrWithTheStandardTablesScaledForQuality84) {
  // Both tables are in row order, while a JPEG file stores its entries in zigzag order; kZigzag
  // turns a position in the file into an index here.
  static constexpr int kLuminance[64] = {
      16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
      69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55,  64,
      81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  static constexpr int kChrominance[64] = {
      17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
      99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  // Position 2 in the file, for example, is index 8, the first entry of the second row.
  static constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  // A grey input, so the three components come from the encoder, not the source.
  const auto grey = fixtures::png(64, 48, ColorType::Grey);
  const auto out = output_of(image::normalize_image_input(grey, "g", 1, 1568).value());
  ASSERT_EQ(out.mime, "image/jpeg");
  const Bytes& b = out.bytes;
  std::map<int, std::vector<int>> tables;
  int components = 0;
  bool baseline = false;
  // Walks the marker segments, starting after the two-byte start-of-image marker. It stops at
  // 0xDA, the start of scan, because compressed data without a length field follows it.
  for (std::size_t at = 2; at + 4 <= b.size() && b[at + 1] != 0xDA;) {
    // The length is big-endian and counts its own two bytes but not the marker, hence the extra 2
    // when moving on.
    const std::size_t length = static_cast<std::size_t>(b[at + 2] << 8 | b[at + 3]);
    // One segment may hold several tables, each a byte of precision and id followed by 64 entries,
    // so 65 bytes apart.
    if (b[at + 1] == 0xDB)
      for (std::size_t t = at + 4; t < at + 2 + length; t += 65) {
        // With 16-bit entries a table would take 129 bytes and the step of 65 would land in the
        // middle of it.
        ASSERT_EQ(b[t] >> 4, 0) << "8-bit table entries";
        tables[b[t] & 0xF] = std::vector<int>(b.begin() + static_cast<long>(t) + 1, b.begin() + static_cast<long>(t) + 65);
      }
    // 0xC0 marks a baseline frame; a progressive one uses 0xC2 and would leave the flag false.
    // Precision, height and width come before the component count, which puts it 9 bytes from the
    // marker.
    if (b[at + 1] == 0xC0) {
      baseline = true;
      components = b[at + 9];
    }
    at += 2 + length;
  }
  EXPECT_TRUE(baseline);
  EXPECT_EQ(components, 3);
  ASSERT_EQ(tables.size(), 2u);
  // Quality 84 gives the scale 200 − 2·84 = 32 percent. The first luminance entry, 16, becomes
  // (32·16 + 50) / 100 = 5 in integer division, and a chrominance entry of 99 becomes 32.
  for (const auto& [id, standard] : {std::pair{0, kLuminance}, std::pair{1, kChrominance}})
    for (int i = 0; i < 64; ++i)
      EXPECT_EQ(tables[id][i], std::max(1, (32 * standard[kZigzag[i]] + 50) / 100)) << "table " << id << " " << i;
}

// Every hostile row ends in a text or a valid image.
TEST(ImageHostileInput, EveryRowEndsInATextOrAValidImage) {
  for (const auto& row : fixtures::hostile_cases()) {
    SCOPED_TRACE(row.name);
    auto result = image::normalize_image_input(row.bytes, row.name, row.bytes.size(), 256);
    // These rows must fail with a particular text, matched as a substring; decoding one of them
    // successfully is also a failure.
    if (row.must_fail) {
      ASSERT_FALSE(result) << "decoded instead of failing";
      EXPECT_NE(result.error().find(row.error_contains), std::string::npos) << result.error();
      continue;
    }
    // The remaining rows may go either way, but a refusal has to say something.
    if (!result) {
      EXPECT_FALSE(result.error().empty());
      continue;
    }
    // Output from damaged input must still be valid base64 with a header that can be probed.
    const auto out = output_of(*result);
    EXPECT_GE(out.header.width, 1u);
  }
}

}  // namespace
