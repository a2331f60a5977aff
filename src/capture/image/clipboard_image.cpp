/*
 * Turns two kinds of clipboard data into 8-bit RGBA images. PNG bytes go through a header probe
 * and a size check and then to the general decoder. A DIB is validated against a local copy of its
 * header, which may be patched before the checks read it. What passes takes one of two routes:
 * standard BGRA rows are converted directly, and other layouts are wrapped into a bitmap file in
 * memory for the same general decoder.
 */
#include "capture/image/clipboard_image.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "capture/image/containers.hpp"
#include "capture/image/normalize.hpp"

namespace ruva::capture::image {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kAlphaMask = 0xFF00'0000;

// Field offsets in BITMAPV5HEADER.
constexpr std::size_t kSizeAt = 0;
constexpr std::size_t kWidthAt = 4;
constexpr std::size_t kHeightAt = 8;
constexpr std::size_t kPlanesAt = 12;
constexpr std::size_t kBitCountAt = 14;
constexpr std::size_t kCompressionAt = 16;
constexpr std::size_t kSizeImageAt = 20;
constexpr std::size_t kClrUsedAt = 32;
constexpr std::size_t kRedMaskAt = 40;
constexpr std::size_t kGreenMaskAt = 44;
constexpr std::size_t kBlueMaskAt = 48;
constexpr std::size_t kAlphaMaskAt = 52;

// Callers pass only the predicate: "is compressed" becomes "The clipboard bitmap is compressed."
std::unexpected<std::string> refused(std::string_view why) { return util::fail(fmt::format("The clipboard bitmap {}.", why)); }

// The colour masks of a BI_BITFIELDS header: each colour has bits, and no two masks share one.
bool masks_are_sound(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha,
                     std::uint16_t bits) {
  if (red == 0 || green == 0 || blue == 0) return false;
  // Alpha may be zero, because a zero mask overlaps nothing; the three colours were required to be
  // non-zero above.
  if ((red & green) || (red & blue) || (green & blue) || (alpha & (red | green | blue))) return false;
  const std::uint32_t used = red | green | blue | alpha;
  // A 16-bit pixel has no bits above bit 15. Masks 0xF800, 0x07E0 and 0x001F combine to 0xFFFF,
  // and shifting that right by 16 leaves 0, so they pass.
  return bits == 32 || (used >> 16) == 0;
}

// 32-bit BGRA rows with the standard masks, as screenshots come, turned into RGBA in one pass.
// The alpha mask is explicit here, so alpha is taken as it stands, also when it is zero everywhere.
util::Result<Image> bgra_rows_to_rgba(Bytes pixels, std::uint32_t width, std::uint32_t rows, bool bottom_up) {
  // Rows of 32-bit pixels are already multiples of 4 bytes, so there is no padding to skip. The
  // caller must pass at least stride * rows bytes, since nothing is checked here.
  const std::size_t stride = std::size_t{width} * 4;
  Image out{width, rows, ColorType::Rgba, SampleDepth::U8, PixelBuffer::allocate(stride * rows)};
  if (out.pixels.empty()) return util::fail("Could not convert the image to RGBA: out of memory");
  for (std::uint32_t y = 0; y < rows; ++y) {
    // The output is top-down. With 3 bottom-up rows, output row 0 reads input row 2.
    const std::uint8_t* in = pixels.data() + stride * (bottom_up ? rows - 1 - y : y);
    std::uint8_t* to = out.pixels.data() + stride * y;
    for (std::size_t x = 0; x < stride; x += 4) {
      // The red mask 0x00FF0000 in a little-endian pixel is byte 2 and blue is byte 0, so these
      // two swap while green and alpha stay in place.
      to[x] = in[x + 2];
      to[x + 1] = in[x + 1];
      to[x + 2] = in[x];
      to[x + 3] = in[x + 3];
    }
  }
  return out;
}

}  // namespace

// The dimensions are checked on the probed header, so an oversized image is refused before the
// full decode starts.
util::Result<Image> decode_clipboard_png(std::span<const std::uint8_t> bytes) {
  if (!is_png(bytes)) return util::fail("The clipboard's PNG data is not a PNG file.");
  const ImageHeader header = RUVA_TRY(probe_header(bytes));
  RUVA_TRY(check_decode_dimensions(header.width, header.height));
  return to_rgba8(RUVA_TRY(decode(bytes, DecodeLimits{})));
}

// The order matters: the header is patched first, then sizes, masks and table are checked, and
// only then are byte counts used to read the block or to allocate.
util::Result<Image> decode_clipboard_dibv5(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kBitmapV5HeaderSize) return refused("is shorter than its header");
  std::array<std::uint8_t, kBitmapV5HeaderSize> header;
  std::memcpy(header.data(), bytes.data(), header.size());
  // This is a view of the local copy, so values written by put_le32 below are seen by the later
  // le32 reads, while the caller's bytes stay unchanged.
  const Bytes h(header);

  // Alpha counts only through BI_BITFIELDS: a 32-bit BI_RGB header with an alpha mask says so.
  if (le16(h, kBitCountAt) == 32 && le32(h, kCompressionAt) == kBiRgb && le32(h, kAlphaMaskAt) == kAlphaMask) {
    put_le32(&header[kCompressionAt], kBiBitfields);
    // Masks are filled in only when all three are missing. A partly filled set stays as it is and
    // is refused by masks_are_sound.
    if (le32(h, kRedMaskAt) == 0 && le32(h, kGreenMaskAt) == 0 && le32(h, kBlueMaskAt) == 0) {
      put_le32(&header[kRedMaskAt], 0x00FF'0000);
      put_le32(&header[kGreenMaskAt], 0x0000'FF00);
      put_le32(&header[kBlueMaskAt], 0x0000'00FF);
    }
  }

  if (le32(h, kSizeAt) != kBitmapV5HeaderSize) return refused("does not start with a BITMAPV5HEADER");
  const auto width = static_cast<std::int32_t>(le32(h, kWidthAt));
  const auto height = static_cast<std::int32_t>(le32(h, kHeightAt));
  // INT_MIN has no positive counterpart; a negative height means rows top-down.
  if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min())
    return refused("has an invalid size");
  // A height of -600 gives 600 rows stored top-down; the sign is consulted again when the row
  // order is chosen.
  const auto rows = static_cast<std::uint32_t>(height < 0 ? -height : height);
  RUVA_TRY(check_decode_dimensions(static_cast<std::uint32_t>(width), rows));
  if (le16(h, kPlanesAt) != 1) return refused("has an invalid plane count");

  const std::uint16_t bits = le16(h, kBitCountAt);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return refused(fmt::format("has an unsupported bit count of {}", bits));
  const std::uint32_t compression = le32(h, kCompressionAt);
  if (compression == kBiBitfields) {
    if (bits != 16 && bits != 32) return refused("has colour masks for a bit count without them");
    if (!masks_are_sound(le32(h, kRedMaskAt), le32(h, kGreenMaskAt), le32(h, kBlueMaskAt), le32(h, kAlphaMaskAt),
                         bits))
      return refused("has invalid colour masks");
  } else if (compression != kBiRgb) {
    return refused("is compressed");
  }

  // A colour table belongs to 8 bits or fewer; any other one is skipped.
  const std::uint32_t used = le32(h, kClrUsedAt);
  // The largest table the depth can index: 16 entries for 4 bits, 256 for 8 bits.
  const std::uint32_t full_palette = bits <= 8 ? 1u << bits : 0u;
  // The 256 limit holds for deeper pixels too, which keeps any table at 1024 bytes or less.
  if (used > 256 || (bits <= 8 && used > full_palette)) return refused("has an invalid colour table");
  // `palette` counts the entries the pixels use, `table_bytes` the space the table takes in the
  // block. An 8-bit image with a count of 0 has 256 entries and 1024 bytes; a 24-bit image with a
  // count of 10 has no palette but 40 bytes to step over.
  const std::uint32_t palette = bits <= 8 ? (used != 0 ? used : full_palette) : 0;
  const std::uint64_t table_bytes = std::uint64_t{used != 0 ? used : palette} * 4;

  // Rows are padded to 32 bits: 3 pixels of 24 bits are 72 bits, which round up to 3 words, or 12
  // bytes.
  const std::uint64_t stride = (std::uint64_t{static_cast<std::uint32_t>(width)} * bits + 31) / 32 * 4;
  const std::uint64_t pixel_bytes = stride * rows;
  const std::uint64_t available = bytes.size() - kBitmapV5HeaderSize;
  const std::uint32_t size_image = le32(h, kSizeImageAt);
  // The first comparison must come first: it guarantees that the subtractions in the other two
  // cannot wrap. An image size of 0 in the header passes.
  if (table_bytes > available || pixel_bytes > available - table_bytes || size_image > available - table_bytes)
    return refused("is shorter than its header says");

  // A header patched above also matches here if its masks are the standard ones, so its alpha is
  // copied straight from the pixels.
  if (bits == 32 && compression == kBiBitfields && le32(h, kRedMaskAt) == 0x00FF'0000 &&
      le32(h, kGreenMaskAt) == 0x0000'FF00 && le32(h, kBlueMaskAt) == 0x0000'00FF && le32(h, kAlphaMaskAt) == kAlphaMask)
    return bgra_rows_to_rgba(bytes.subspan(kBitmapV5HeaderSize + table_bytes, pixel_bytes),
                             static_cast<std::uint32_t>(width), rows, height > 0);

  // The image facility reads bitmap files: a file header, then the DIB without a foreign table.
  const std::uint64_t offset = kFileHeaderSize + kBitmapV5HeaderSize + std::uint64_t{palette} * 4;
  // With a full 8-bit palette the pixels start at 14 + 124 + 1024 = 1162; without a palette they
  // start at 138.
  std::vector<std::uint8_t> file(offset + pixel_bytes);
  file[0] = 'B';
  file[1] = 'M';
  put_le32(&file[2], static_cast<std::uint32_t>(file.size()));
  put_le32(&file[10], static_cast<std::uint32_t>(offset));
  // The patched copy is written, not the caller's header, so the decoder sees the same compression
  // and masks that were checked above.
  std::memcpy(&file[kFileHeaderSize], header.data(), header.size());
  std::memcpy(&file[kFileHeaderSize + kBitmapV5HeaderSize], bytes.data() + kBitmapV5HeaderSize, palette * 4);
  std::memcpy(&file[offset], bytes.data() + kBitmapV5HeaderSize + table_bytes, pixel_bytes);
  return to_rgba8(RUVA_TRY(decode(file, DecodeLimits{})));
}

}  // namespace ruva::capture::image
