/*
 * Recognises an image by its first bytes, reads its size and sample layout, and decodes it to an
 * Image. decode goes through probe_header and check_limits before it calls a codec, so an
 * oversized image is refused on its header alone. The C codecs receive the limits again through
 * c_limits and report failure as 0 with a text in error, which becomes the Result's failure. Their
 * output becomes an Image in from_decoded, while DDS and ICO go to decoders of their own. The
 * probes rely on sniff having matched the signature.
 */
#include "capture/image/image.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <limits>
#include <string>

#include "capture/image/codecs.h"
#include "capture/image/containers.hpp"
#include "capture/image/stb_codec.h"

namespace ruva::capture::image {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The size is tested first, so a buffer too short for the prefix answers false and memcmp stays
// inside it.
bool starts_with(Bytes bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() && std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

// No bounds check: the caller must know that four bytes exist from at. Widening each byte first
// keeps the shift by 24 out of signed int.
std::uint32_t be32(Bytes b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint16_t be16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }

util::Result<ImageHeader> header_error(Format format) {
  return util::fail(fmt::format("Could not read the {} image's header.", format_name(format)));
}

util::Result<ImageHeader> unsupported(Format format) {
  return util::fail(fmt::format("The image format {} is not supported.", format_name(format)));
}

// Counts other than 1, 2 and 4 become Rgb, so 3 takes the default branch.
ColorType color_of_channels(std::uint32_t channels) {
  switch (channels) {
    case 1:
      return ColorType::Grey;
    case 2:
      return ColorType::GreyAlpha;
    case 4:
      return ColorType::Rgba;
    default:
      return ColorType::Rgb;
  }
}

SampleDepth depth_of_bytes(std::uint32_t bytes) {
  return bytes == 2 ? SampleDepth::U16 : bytes == 4 ? SampleDepth::F32 : SampleDepth::U8;
}

// IHDR, then the chunks before the first IDAT for a transparency chunk.
util::Result<ImageHeader> probe_png(Bytes b) {
  constexpr std::size_t kIhdr = 8;
  // Signature, chunk length and type, and IHDR's 13 data bytes make 29, which covers the fixed
  // reads up to byte 25 below.
  if (b.size() < kIhdr + 8 + 13 || be32(b, kIhdr) != 13 || !starts_with(b, "IHDR", kIhdr + 4))
    return header_error(Format::Png);
  ImageHeader header{Format::Png, be32(b, kIhdr + 8), be32(b, kIhdr + 12)};
  const std::uint8_t bits = b[kIhdr + 16];
  const std::uint8_t color = b[kIhdr + 17];
  bool transparency = false;
  // at never passes b.size(), which keeps the unsigned subtraction from wrapping. 12 is a chunk's
  // overhead: length, type and CRC at four bytes each. The walk begins at IHDR itself, whose 13
  // data bytes move at from 8 to 33.
  for (std::size_t at = kIhdr; b.size() - at >= 12;) {
    const std::uint64_t length = be32(b, at);
    if (starts_with(b, "IDAT", at + 4)) break;
    if (starts_with(b, "tRNS", at + 4)) transparency = true;
    // Compared by subtraction, so a huge length cannot overflow a sum. A chunk cut short ends the
    // walk without an error, and the colour type is settled from the chunks seen so far.
    if (length > b.size() - at - 12) break;
    at += 12 + static_cast<std::size_t>(length);
  }
  switch (color) {
    case 0:
      header.color = transparency ? ColorType::GreyAlpha : ColorType::Grey;
      break;
    // A palette image (3) is reported as the colours its entries expand to, not as indices; a tRNS
    // chunk adds the alpha.
    case 2:
    case 3:
      header.color = transparency ? ColorType::Rgba : ColorType::Rgb;
      break;
    case 4:
      header.color = ColorType::GreyAlpha;
      break;
    case 6:
      header.color = ColorType::Rgba;
      break;
    default:
      return header_error(Format::Png);
  }
  // Depths under 8 bits count as U8, and so does a palette image, whose entries are 8-bit whatever
  // the width of its indices.
  header.depth = bits == 16 && color != 3 ? SampleDepth::U16 : SampleDepth::U8;
  return header;
}

// The markers up to the first frame header.
util::Result<ImageHeader> probe_jpeg(Bytes b) {
  // sniff has matched FF D8 FF, so the walk starts just past the two-byte start-of-image marker.
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return header_error(Format::Jpeg);
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) break;  // image end or scan before any frame header
    const std::size_t length = be16(b, at + 2);
    // The length counts its own two bytes but not the marker's, so anything below 2 is malformed
    // and the segment ends at at + 2 + length.
    if (length < 2 || length > b.size() - at - 2) break;
    // C4, C8 and CC lie within the frame range but are Huffman tables, a reserved code and
    // arithmetic conditioning, so they are stepped over like other segments.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // The last byte read below is at + 9, and a length of 8 reaches exactly that far.
      if (length < 8) break;
      // The frame header stores the height before the width, hence offset 7 ahead of 5.
      ImageHeader header{Format::Jpeg, be16(b, at + 7), be16(b, at + 5)};
      // Four components are Rgb too, since ruva_jpeg_decode converts CMYK to three channels.
      header.color = b[at + 9] == 1 ? ColorType::Grey : ColorType::Rgb;
      return header;
    }
    at += 2 + length;
  }
  return header_error(Format::Jpeg);
}

// BMP's info header; the loader itself is not asked, since it takes a negative (top-down)
// height through abs() and would overflow on the smallest one.
util::Result<ImageHeader> probe_bmp(Bytes b) {
  if (b.size() < 14 + 16) return header_error(Format::Bmp);
  const std::uint32_t info_size = le32(b, 14);
  ImageHeader header{Format::Bmp};
  std::uint16_t bits = 0;
  // The 12-byte header has 16-bit sides, which puts the bit count at 24; the longer ones have
  // signed 32-bit sides and the count at 28.
  if (info_size == 12) {
    header.width = le16(b, 18);
    header.height = le16(b, 20);
    bits = le16(b, 24);
  } else {
    if (info_size < 16 || b.size() < 14 + 16) return header_error(Format::Bmp);
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    const auto height = static_cast<std::int32_t>(le32(b, 22));
    // The smallest int32 has no positive counterpart, so it must be refused before the negation
    // below. A height of -600 only means rows stored top-down and is reported as 600.
    if (width < 0 || height == std::numeric_limits<std::int32_t>::min()) return header_error(Format::Bmp);
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
    bits = le16(b, 28);
  }
  header.color = bits == 32 ? ColorType::Rgba : ColorType::Rgb;
  return header;
}

util::Result<ImageHeader> probe_qoi(Bytes b) {
  // The fixed header takes 14 bytes with the channel count in byte 12; values other than 3 and 4
  // are refused.
  if (b.size() < 14 || (b[12] != 3 && b[12] != 4)) return header_error(Format::Qoi);
  return ImageHeader{Format::Qoi, be32(b, 4), be32(b, 8), b[12] == 4 ? ColorType::Rgba : ColorType::Rgb};
}

util::Result<ImageHeader> probe_with_stb(Bytes b, Format format) {
  ruva_shape shape{};
  char error[RUVA_CODEC_ERROR_SIZE] = {};
  if (!ruva_stb_probe(b.data(), b.size(), format == Format::Hdr ? RUVA_STB_HDR : RUVA_STB_PNM, &shape, error))
    return util::fail(std::string(error));
  return ImageHeader{format, shape.width, shape.height, color_of_channels(shape.channels),
                     depth_of_bytes(shape.bytes_per_sample)};
}

util::Result<ImageHeader> probe_tiff(Bytes b) {
  ruva_shape shape{};
  char error[RUVA_CODEC_ERROR_SIZE] = {};
  if (!ruva_tiff_probe(b.data(), b.size(), &shape, error)) return util::fail(std::string(error));
  return ImageHeader{Format::Tiff, shape.width, shape.height, color_of_channels(shape.channels), SampleDepth::U8};
}

util::Result<ImageHeader> probe_pnm(Bytes b) {
  auto header = RUVA_TRY(read_pnm_header(b));
  return ImageHeader{Format::Pnm, header.width, header.height, header.channels == 1 ? ColorType::Grey : ColorType::Rgb,
                     header.max_value > 255 ? SampleDepth::U16 : SampleDepth::U8};
}

// With the default limits, 8192x8192 in 8-bit grey takes 67108864 bytes and passes, while the same
// size in RGB takes 201326592 and fails although both sides are allowed.
util::Result<void> check_limits(const ImageHeader& header, const DecodeLimits& limits) {
  if (header.width == 0 || header.height == 0 || header.width > limits.max_width ||
      header.height > limits.max_height)
    return util::fail(fmt::format("The image is {}x{} pixels, outside the decoder's limit of {}x{}.", header.width,
                                  header.height, limits.max_width, limits.max_height));
  std::uint64_t bytes = 0;
  // Each step of the product is checked, since a wrapped value could look small enough to pass.
  if (__builtin_mul_overflow(std::uint64_t{header.width}, std::uint64_t{header.height}, &bytes) ||
      __builtin_mul_overflow(bytes, std::uint64_t{channel_count(header.color)}, &bytes) ||
      __builtin_mul_overflow(bytes, std::uint64_t{sample_bytes(header.depth)}, &bytes) ||
      bytes > limits.max_pixel_bytes)
    return util::fail(
        fmt::format("The decoded image would need more than {} bytes of memory.", limits.max_pixel_bytes));
  return {};
}

ruva_limits c_limits(const DecodeLimits& limits) {
  return {limits.max_width, limits.max_height, limits.max_pixel_bytes};
}

// The DCT scale whose output still covers `at_least`: the decoder gives ceil(side / scale).
unsigned jpeg_scale(const ImageHeader& header, Size at_least) {
  if (at_least.width == 0 || at_least.height == 0) return 1;
  // The strongest reduction is tried first, so the first fit is the smallest one. For a 4000x3000
  // JPEG and a target of 800x600, 8 gives 500x375, too small, and 4 gives 1000x750 and is chosen.
  // If even 2 falls short, the image is decoded in full.
  for (unsigned denom : {8u, 4u, 2u}) {
    const std::uint64_t width = (std::uint64_t{header.width} + denom - 1) / denom;
    const std::uint64_t height = (std::uint64_t{header.height} + denom - 1) / denom;
    if (width >= at_least.width && height >= at_least.height) return denom;
  }
  return 1;
}

}  // namespace

std::string_view format_name(Format format) {
  switch (format) {
    case Format::Png:
      return "PNG";
    case Format::Jpeg:
      return "JPEG";
    case Format::Gif:
      return "GIF";
    case Format::WebP:
      return "WebP";
    case Format::Tiff:
      return "TIFF";
    case Format::Dds:
      return "DDS";
    case Format::Bmp:
      return "BMP";
    case Format::Ico:
      return "ICO";
    case Format::Hdr:
      return "Radiance HDR";
    case Format::Avif:
      return "AVIF";
    case Format::OpenExr:
      return "OpenEXR";
    case Format::Qoi:
      return "QOI";
    case Format::Pnm:
      return "PNM";
    case Format::Farbfeld:
      return "farbfeld";
  }
  return "unknown";
}

std::uint32_t channel_count(ColorType color) {
  switch (color) {
    case ColorType::Grey:
      return 1;
    case ColorType::GreyAlpha:
      return 2;
    case ColorType::Rgb:
      return 3;
    case ColorType::Rgba:
      return 4;
  }
  // Reached only by a value outside the enum; answering the largest count makes a computed size
  // too big rather than too small.
  return 4;
}

std::uint32_t sample_bytes(SampleDepth depth) {
  switch (depth) {
    case SampleDepth::U8:
      return 1;
    case SampleDepth::U16:
      return 2;
    case SampleDepth::F32:
      return 4;
  }
  return 4;
}

bool has_alpha(ColorType color) { return color == ColorType::GreyAlpha || color == ColorType::Rgba; }

std::optional<Format> sniff(std::span<const std::uint8_t> bytes) {
  // Sixteen bytes cover the signatures tested below, the deepest of which ends at byte 12; shorter
  // input is taken whole.
  const Bytes b = bytes.first(std::min<std::size_t>(bytes.size(), 16));
  if (starts_with(b, "\x89PNG\r\n\x1a\n")) return Format::Png;
  if (starts_with(b, "\xFF\xD8\xFF")) return Format::Jpeg;
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return Format::Gif;
  if (starts_with(b, "RIFF") && starts_with(b, "WEBP", 8)) return Format::WebP;
  // Signatures containing a zero byte need the explicit length: a plain literal would stop at the
  // zero and shrink the MM ones to two bytes. The variants with a plus sign are BigTIFF.
  if (starts_with(b, std::string_view("II*\0", 4)) || starts_with(b, std::string_view("MM\0*", 4)) ||
      starts_with(b, std::string_view("II+\0", 4)) || starts_with(b, std::string_view("MM\0+", 4)))
    return Format::Tiff;
  if (starts_with(b, "DDS ")) return Format::Dds;
  if (starts_with(b, "#?RADIANCE") || starts_with(b, "#?RGBE")) return Format::Hdr;
  // The major brand follows ftyp at byte 8; files of the same container family with another brand
  // are not recognised.
  if (starts_with(b, "ftyp", 4) && (starts_with(b, "avif", 8) || starts_with(b, "avis", 8))) return Format::Avif;
  if (starts_with(b, "\x76\x2f\x31\x01")) return Format::OpenExr;
  if (starts_with(b, "qoif")) return Format::Qoi;
  if (starts_with(b, "farbfeld")) return Format::Farbfeld;
  if (starts_with(b, std::string_view("\0\0\1\0", 4))) return Format::Ico;
  if (starts_with(b, "BM")) return Format::Bmp;
  // Demanding whitespace after the digit keeps text that merely starts with P1 to P7 from passing
  // as an image.
  if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' &&
      (b[2] == ' ' || b[2] == '\t' || b[2] == '\n' || b[2] == '\r'))
    return Format::Pnm;
  return std::nullopt;
}

util::Result<ImageHeader> probe_header(std::span<const std::uint8_t> bytes) {
  const auto format = sniff(bytes);
  if (!format) return util::fail(kUnrecognisedFormat);
  switch (*format) {
    case Format::Png:
      return probe_png(bytes);
    case Format::Jpeg:
      return probe_jpeg(bytes);
    case Format::Tiff:
      return probe_tiff(bytes);
    case Format::Dds:
      return probe_dds(bytes);
    case Format::Bmp:
      return probe_bmp(bytes);
    case Format::Ico:
      return probe_ico(bytes);
    case Format::Hdr:
      return probe_with_stb(bytes, Format::Hdr);
    case Format::Qoi:
      return probe_qoi(bytes);
    case Format::Pnm:
      return probe_pnm(bytes);
    // These are recognised so that the failure can name the format, though none of them can be
    // decoded here.
    case Format::Gif:
    case Format::WebP:
    case Format::Avif:
    case Format::OpenExr:
    case Format::Farbfeld:
      return unsupported(*format);
  }
  return util::fail(kUnrecognisedFormat);
}

// decoded.pixels goes to PixelBuffer::adopt, so the callers here do not free it. Sides and length
// come from the decoded shape and not from the probed header, because a JPEG decoded at a reduced
// scale is smaller than its header says.
Image from_decoded(const ruva_decoded& decoded) {
  Image image;
  image.width = decoded.shape.width;
  image.height = decoded.shape.height;
  image.color = color_of_channels(decoded.shape.channels);
  image.depth = depth_of_bytes(decoded.shape.bytes_per_sample);
  image.pixels = PixelBuffer::adopt(decoded.pixels, static_cast<std::size_t>(ruva_shape_bytes(&decoded.shape)));
  return image;
}

// Formats other than Bmp and Hdr are treated as PNM, so the caller must have settled on one of the
// three.
util::Result<Image> decode_stb(Bytes bytes, Format format, int channels, const DecodeLimits& limits) {
  const auto c = c_limits(limits);
  ruva_decoded decoded{};
  char error[RUVA_CODEC_ERROR_SIZE] = {};
  const auto which = format == Format::Bmp ? RUVA_STB_BMP : format == Format::Hdr ? RUVA_STB_HDR : RUVA_STB_PNM;
  if (!ruva_stb_decode(bytes.data(), bytes.size(), which, channels, &c, &decoded, error))
    return util::fail(std::string(error));
  return from_decoded(decoded);
}

util::Result<Image> decode(std::span<const std::uint8_t> bytes, const DecodeLimits& limits, Size at_least) {
  const ImageHeader header = RUVA_TRY(probe_header(bytes));
  // This uses the header's full size, so a JPEG over the limits is refused even if at_least would
  // let it be decoded smaller.
  RUVA_TRY(check_limits(header, limits));
  // Passed on so that a codec can check the shape it finds for itself, as ruva_jpeg_decode does
  // with its output size.
  const auto c = c_limits(limits);
  ruva_decoded decoded{};
  char error[RUVA_CODEC_ERROR_SIZE] = {};
  int ok = 0;
  // Branches that set ok share the failure check and from_decoded at the end; the others return a
  // finished Result.
  switch (header.format) {
    case Format::Png:
      ok = ruva_png_decode(bytes.data(), bytes.size(), &c, &decoded, error);
      break;
    case Format::Jpeg:
      ok = ruva_jpeg_decode(bytes.data(), bytes.size(), &c, jpeg_scale(header, at_least), &decoded, error);
      break;
    case Format::Tiff:
      ok = ruva_tiff_decode(bytes.data(), bytes.size(), &c, &decoded, error);
      break;
    case Format::Qoi:
      ok = ruva_qoi_decode(bytes.data(), bytes.size(), &c, &decoded, error);
      break;
    case Format::Bmp:
    case Format::Hdr:
      return decode_stb(bytes, header.format, 0, limits);
    case Format::Pnm: {
      const auto pnm = RUVA_TRY(read_pnm_header(bytes));
      // A sample takes one byte up to a max_value of 255 and two above it: 100x100 with three
      // channels and 65535 needs 60000 bytes after the header.
      const std::uint64_t needed = std::uint64_t{pnm.width} * pnm.height * pnm.channels * (pnm.max_value > 255 ? 2 : 1);
      if (bytes.size() - pnm.data_offset < needed)
        return util::fail("Could not decode the PNM image: the data ends early");
      return decode_stb(bytes, Format::Pnm, 0, limits);
    }
    case Format::Dds:
      return decode_dds(bytes, header, limits);
    case Format::Ico:
      return decode_ico(bytes, limits);
    // probe_header has already refused the formats left over, so this matters only if the two
    // switches come to differ.
    default:
      return util::fail(fmt::format("The image format {} is not supported.", format_name(header.format)));
  }
  if (!ok) return util::fail(std::string(error));
  return from_decoded(decoded);
}

}  // namespace ruva::capture::image
