/*
 * Reads DDS and ICO containers and the header of binary PNM files, checking offsets and lengths
 * against the input before using them. For DDS and ICO, the probe and the decode share one parsing
 * helper, so both reach the same view of the file. DDS blocks are unpacked here into a raster. An
 * ICO entry is handed on instead, either as an embedded PNG or as a rebuilt bitmap file whose
 * transparency mask is applied afterwards.
 */
#include "capture/image/containers.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "capture/image/dxt_blocks.hpp"

namespace ruva::capture::image {

namespace {

using Bytes = std::span<const std::uint8_t>;

// --- DDS -------------------------------------------------------------------------------------

constexpr std::size_t kDdsHeader = 128;  // magic and the 124-byte header; the first level follows
// Pixel-format flag saying that the four-character code at byte 84 is in use.
constexpr std::uint32_t kDdsFourCc = 0x4;

// Offsets count from the start of the file, magic included. Success guarantees at least 128 bytes,
// which probe_dds and decode_dds rely on for their own reads and subtraction.
util::Result<DxtFormat> dds_format(Bytes b) {
  if (b.size() < kDdsHeader || le32(b, 4) != 124) return util::fail("Could not read the DDS image's header.");
  if ((le32(b, 80) & kDdsFourCc) == 0) return util::fail("The DDS image's pixel format is not supported.");
  const std::string four_cc(reinterpret_cast<const char*>(b.data()) + 84, 4);
  if (four_cc == "DXT1") return DxtFormat::Dxt1;
  if (four_cc == "DXT3") return DxtFormat::Dxt3;
  if (four_cc == "DXT5") return DxtFormat::Dxt5;
  return util::fail("The DDS image's pixel format is not supported.");
}

// --- ICO -------------------------------------------------------------------------------------

struct IcoEntry {
  // A view into the caller's file, so the entry must not outlive those bytes.
  Bytes data;  // the entry's bytes, within the file
  // When set, the DIB fields below stay 0.
  bool png = false;
  // A BMP entry's DIB fields.
  std::uint32_t info_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;  // the image's, half the DIB's
  std::uint16_t bits = 0;
  std::uint32_t masks = 0;    // bytes of colour masks after the info header
  std::uint32_t palette = 0;  // entries
};

// Picks the entry with the largest area, then the higher bit count; on a full tie the earlier one
// stays. Only the chosen entry's data is examined, so a damaged one fails the call without falling
// back to another.
util::Result<IcoEntry> largest_ico_entry(Bytes b) {
  const auto bad = [] { return util::fail("Could not read the ICO image's directory."); };
  if (b.size() < 6) return bad();
  const std::size_t count = le16(b, 4);
  if (count == 0 || b.size() - 6 < count * 16) return bad();
  std::size_t best = 0;
  std::uint64_t best_area = 0;
  std::uint16_t best_bits = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + i * 16;
    // The directory stores a side in one byte, where 0 stands for 256.
    const std::uint64_t width = b[at] == 0 ? 256 : b[at];
    const std::uint64_t height = b[at + 1] == 0 ? 256 : b[at + 1];
    const std::uint16_t bits = le16(b, at + 6);
    if (i == 0 || width * height > best_area || (width * height == best_area && bits > best_bits)) {
      best = at;
      best_area = width * height;
      best_bits = bits;
    }
  }
  const std::uint64_t size = le32(b, best + 8);
  const std::uint64_t offset = le32(b, best + 12);
  // Comparing the size with what remains after the offset avoids adding two values from the file.
  if (offset > b.size() || size > b.size() - offset) return bad();
  IcoEntry entry;
  entry.data = b.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
  if (is_png(entry.data)) {
    entry.png = true;
    return entry;
  }
  const Bytes d = entry.data;
  if (d.size() < 40) return bad();
  entry.info_size = le32(d, 0);
  const auto width = static_cast<std::int32_t>(le32(d, 4));
  const auto height = static_cast<std::int32_t>(le32(d, 8));
  entry.bits = le16(d, 14);
  const std::uint32_t compression = le32(d, 16);
  const std::uint32_t colours = le32(d, 32);
  // The DIB's height counts the colour rows and the mask rows together, so it must be even: a
  // 48x48 icon says 96.
  if (entry.info_size < 40 || entry.info_size > d.size() || width <= 0 || height <= 0 || height % 2 != 0)
    return bad();
  entry.width = static_cast<std::uint32_t>(width);
  entry.height = static_cast<std::uint32_t>(height / 2);
  // With a plain 40-byte header, BI_BITFIELDS puts three 4-byte masks behind it; a longer header
  // is taken to hold them itself.
  entry.masks = compression == 3 && entry.info_size == 40 ? 12 : 0;
  // A count of 0 means the full table for the depth, such as 16 entries at 4 bits, and no table
  // above 8 bits.
  entry.palette = colours != 0 ? colours : entry.bits <= 8 ? 1u << entry.bits : 0;
  if (entry.palette > 256) return bad();
  return entry;
}

// Transparent where the AND mask (1 bit a pixel, rows padded to 32 bits, bottom-up) is set.
util::Result<void> apply_ico_mask(const IcoEntry& entry, Image& image) {
  // A 32x32 entry at 4 bits has 16-byte colour rows and 4-byte mask rows. With 16 palette entries
  // the mask starts at 40 + 64 + 16 * 32 = 616 and takes 128 bytes.
  const std::uint64_t xor_stride = (std::uint64_t{entry.width} * entry.bits + 31) / 32 * 4;
  const std::uint64_t mask_stride = (std::uint64_t{entry.width} + 31) / 32 * 4;
  const std::uint64_t mask_at = std::uint64_t{entry.info_size} + entry.masks + std::uint64_t{entry.palette} * 4 +
                                xor_stride * entry.height;
  const std::uint64_t mask_size = mask_stride * entry.height;
  if (mask_at > entry.data.size() || mask_size > entry.data.size() - mask_at) {
    // A 32-bit entry carries its own alpha and may leave the mask out.
    if (entry.bits == 32) return {};
    return util::fail("Could not decode the ICO image: the data ends early");
  }
  const std::uint8_t* mask = entry.data.data() + mask_at;
  for (std::uint32_t row = 0; row < entry.height; ++row) {
    // Mask row 0 belongs to the bottom of the picture, while the decoded image runs top-down.
    std::uint8_t* pixels = image.pixels.data() + std::size_t{entry.height - 1 - row} * image.stride();
    const std::uint8_t* bits = mask + row * mask_stride;
    // The highest bit is the leftmost pixel: x = 10 is bit 5 of byte 1. A clear bit keeps the
    // alpha that was decoded.
    for (std::uint32_t x = 0; x < entry.width; ++x)
      if (bits[x / 8] >> (7 - x % 8) & 1) pixels[std::size_t{x} * 4 + 3] = 0;
  }
  return {};
}

}  // namespace

util::Result<PnmHeader> read_pnm_header(std::span<const std::uint8_t> b) {
  const auto bad = [] { return util::fail("Could not read the PNM image's header."); };
  if (b.size() < 2 || b[0] != 'P') return bad();
  if (b[1] != '5' && b[1] != '6') return util::fail("The image format PNM (ASCII, bitmap or PAM) is not supported.");
  // Read as the loader reads it: a byte past the end counts as 0.
  std::size_t at = 2;
  // `at` keeps counting past the end, which is why the data offset is clamped before it is
  // returned.
  const auto next = [&]() -> char { return at < b.size() ? static_cast<char>(b[at++]) : (++at, '\0'); };
  const auto at_end = [&] { return at >= b.size(); };
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  // `c` is one byte of lookahead, and `at` points just behind it. The helpers below depend on this
  // pairing.
  char c = next();
  const auto skip_space = [&] {
    // Loops because a comment may be followed by more space or another comment.
    for (;;) {
      while (!at_end() && space(c)) c = next();
      if (at_end() || c != '#') break;
      while (!at_end() && c != '\n' && c != '\r') c = next();
    }
  };
  bool overflow = false;
  const auto number = [&] {
    std::uint32_t value = 0;
    while (!at_end() && c >= '0' && c <= '9') {
      const std::uint32_t digit = static_cast<std::uint32_t>(c - '0');
      // Keeps values within a signed 32-bit integer: 214748364 followed by 7 is accepted as
      // 2147483647, followed by 8 it sets the flag. The remaining digits are still consumed, and
      // the flag is judged once after all three numbers.
      if (value > (std::numeric_limits<std::int32_t>::max() - digit) / 10) overflow = true;
      else value = value * 10 + digit;
      c = next();
    }
    return value;
  };
  PnmHeader header;
  header.channels = b[1] == '6' ? 3 : 1;
  skip_space();
  header.width = number();
  skip_space();
  header.height = number();
  skip_space();
  header.max_value = number();
  if (overflow || header.max_value > 65535) return bad();
  // The lookahead has already taken the single separator after the maximum value, so `at` is the
  // first sample. For "P5 2 2 255" and a newline, that is offset 11.
  header.data_offset = std::min(at, b.size());
  return header;
}

// The file stores the height (byte 12) before the width (byte 16). DXT1 is reported as RGB, which
// decode_dds honours by dropping the alpha.
util::Result<ImageHeader> probe_dds(std::span<const std::uint8_t> b) {
  const DxtFormat format = RUVA_TRY(dds_format(b));
  return ImageHeader{Format::Dds, le32(b, 16), le32(b, 12),
                     format == DxtFormat::Dxt1 ? ColorType::Rgb : ColorType::Rgba, SampleDepth::U8};
}

// `header` must come from probe_dds on the same bytes, as sides and colour type are taken from it.
util::Result<Image> decode_dds(std::span<const std::uint8_t> b, const ImageHeader& header,
                               const DecodeLimits& limits) {
  const DxtFormat format = RUVA_TRY(dds_format(b));
  // Only the first level is read; the mip count is not needed.
  const std::size_t block_bytes = dxt_block_bytes(format);
  // Partial blocks count as whole ones: 10x6 pixels need 3 * 2 blocks, 48 bytes at DXT1's 8 bytes
  // each.
  const std::uint64_t needed =
      (std::uint64_t{header.width} + 3) / 4 * ((std::uint64_t{header.height} + 3) / 4) * block_bytes;
  if (b.size() - kDdsHeader < needed) return util::fail("Could not decode the DDS image: the data ends early");
  // Four channels even for DXT1, because blocks unpack to RGBA first; the memory limit therefore
  // applies to this larger raster.
  const ruva_shape raster{header.width, header.height, 4, 1};
  const std::uint64_t raster_bytes = ruva_shape_bytes(&raster);
  if (raster_bytes == 0 || raster_bytes > limits.max_pixel_bytes)
    return util::fail("The decoded image would need more than " + std::to_string(limits.max_pixel_bytes) +
                      " bytes of memory.");
  Image image{header.width, header.height, ColorType::Rgba, SampleDepth::U8,
              PixelBuffer::allocate(static_cast<std::size_t>(raster_bytes))};
  if (image.pixels.empty()) return util::fail("Could not decode the DDS image: out of memory");
  // Block by block: a whole-image call of the Linux build's library spreads over an OpenMP
  // thread team, far costlier than the work for the images seen here.
  const std::uint8_t* block = b.data() + kDdsHeader;
  std::uint8_t rgba[4 * 4 * 4];
  for (std::uint32_t by = 0; by < header.height; by += 4)
    for (std::uint32_t bx = 0; bx < header.width; bx += 4, block += block_bytes) {
      decompress_dxt_block(format, block, rgba);
      // Blocks at the right and bottom edges are clipped. At width 10 the third block contributes
      // 2 pixels to each row.
      for (std::uint32_t y = by; y < std::min(by + 4, header.height); ++y)
        std::memcpy(image.pixels.data() + (std::size_t{y} * header.width + bx) * 4, rgba + (y - by) * 16,
                    std::size_t{std::min(4u, header.width - bx)} * 4);
    }
  if (header.color == ColorType::Rgb) {
    std::uint8_t* p = image.pixels.data();
    const std::size_t count = std::size_t{header.width} * header.height;
    // Packing in place works front to back, since the target i * 3 is never ahead of the source i
    // * 4. The ranges can overlap, hence memmove.
    for (std::size_t i = 0; i < count; ++i) std::memmove(p + i * 3, p + i * 4, 3);
    image.color = ColorType::Rgb;
    // The copy finishes before the assignment replaces the old buffer, so `p` is still valid
    // inside the lambda but must not be used afterwards.
    image.pixels = [&] {
      auto compact = PixelBuffer::allocate(count * 3);
      if (!compact.empty()) std::memcpy(compact.data(), p, count * 3);
      return compact;
    }();
    if (image.pixels.empty()) return util::fail("Could not decode the DDS image: out of memory");
  }
  return image;
}

util::Result<ImageHeader> probe_ico(std::span<const std::uint8_t> b) {
  const IcoEntry entry = RUVA_TRY(largest_ico_entry(b));
  if (entry.png) {
    ImageHeader header = RUVA_TRY(probe_header(entry.data));
    // The colour type and depth stay those of the embedded PNG; only the format names the
    // container.
    header.format = Format::Ico;
    return header;
  }
  return ImageHeader{Format::Ico, entry.width, entry.height, ColorType::Rgba, SampleDepth::U8};
}

util::Result<Image> decode_ico(std::span<const std::uint8_t> b, const DecodeLimits& limits) {
  const IcoEntry entry = RUVA_TRY(largest_ico_entry(b));
  if (entry.png) return decode(entry.data, limits);
  // The entry is a DIB without its file header and with the mask's rows counted in its height.
  constexpr std::size_t kFileHeader = 14;
  std::vector<std::uint8_t> bmp(kFileHeader + entry.data.size());
  bmp[0] = 'B';
  bmp[1] = 'M';
  put_le32(&bmp[2], static_cast<std::uint32_t>(bmp.size()));
  // The pixels follow the file header, info header, any separate masks and the palette, matching
  // the layout apply_ico_mask computes.
  put_le32(&bmp[10], static_cast<std::uint32_t>(kFileHeader + entry.info_size + entry.masks + entry.palette * 4));
  std::memcpy(bmp.data() + kFileHeader, entry.data.data(), entry.data.size());
  // Writes the halved height over the DIB's own, so the loader reads only the colour rows. The
  // mask stays behind them as unread trailing bytes.
  put_le32(&bmp[kFileHeader + 8], entry.height);
  Image image = RUVA_TRY(decode_stb(bmp, Format::Bmp, 4, limits));
  // apply_ico_mask writes alpha bytes using the entry's sides, so the decoded image must match
  // them and have four channels.
  if (image.width != entry.width || image.height != entry.height || image.color != ColorType::Rgba)
    return util::fail("Could not decode the ICO image: unexpected bitmap");
  RUVA_TRY(apply_ico_mask(entry, image));
  return image;
}

}  // namespace ruva::capture::image
