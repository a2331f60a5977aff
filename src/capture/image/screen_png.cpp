#include "capture/image/screen_png.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "util/large_block.hpp"

namespace ruva::capture::image {

namespace {

constexpr char kEncodeFailed[] = "Could not encode the PNG image: ";
// A band is worth a thread of its own from this many rows on; more than four bands gain little
// next to the threads the other monitors' captures run at the same time.
constexpr std::uint32_t kMinBandRows = 256;
constexpr std::uint32_t kMaxBands = 4;
constexpr std::size_t kMaxIdatBytes = std::size_t{1} << 20;
constexpr std::uint8_t kFilterUp = 2;
constexpr std::uint32_t kMaxPngSide = 0x7fffffff;

// One band's rows as a raw deflate stream that ends on a byte boundary (a sync flush), or, for
// the last band, with the final block; the streams one after the other are one deflate stream.
struct Band {
  std::uint32_t first = 0, end = 0;
  bool last = false;
  // The compressed bytes, in a block of deflateBound's size: written straight by zlib, never
  // moved, and in huge pages where there are any.
  util::LargeBlock deflated;
  std::size_t deflated_size = 0;
  uLong adler = 0;         // of the band's filtered bytes alone
  std::size_t length = 0;  // the band's filtered bytes
  std::string error;
};

// The pixels' handling: the alpha rule and whether bytes 0 and 2 change places.
struct RowRule {
  bool opaque;
  bool swap;
};

// One row as RGBA: bytes 0 and 2 swapped where the rows are BGRA, and alpha 255 where asked.
void rgba_row(const std::uint8_t* bgra, std::uint32_t width, RowRule rule, std::uint8_t* out) {
  const bool opaque = rule.opaque;
  const int first = rule.swap ? 2 : 0;
  for (std::uint32_t x = 0; x < width; ++x, bgra += 4, out += 4) {
    out[0] = bgra[first];
    out[1] = bgra[1];
    out[2] = bgra[2 - first];
    out[3] = opaque ? 255 : bgra[3];
  }
}

struct Deflater {
  z_stream z{};
  bool ready = false;
  // Raw deflate: the zlib header and the checksum are written once around all bands.
  Deflater() { ready = deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

void deflate_band(const std::uint8_t* bgra, std::uint32_t width, RowRule rule, Band& band) {
  const std::size_t row_bytes = std::size_t{width} * 4;
  Deflater deflater;
  if (!deflater.ready) {
    band.error = "out of memory";
    return;
  }
  z_stream& z = deflater.z;
  std::vector<std::uint8_t> above(row_bytes, 0), row(row_bytes), filtered(row_bytes + 1);
  const std::size_t band_bytes = (row_bytes + 1) * (band.end - band.first);
  const std::size_t capacity = deflateBound(&z, static_cast<uLong>(band_bytes)) + 64;  // and the flush marker
  band.deflated = util::allocate_large_block(capacity);
  if (!band.deflated) {
    band.error = "out of memory";
    return;
  }
  // The Up filter of a band's first row subtracts the row above it, which the band before holds.
  if (band.first > 0) rgba_row(bgra + (band.first - 1) * row_bytes, width, rule, above.data());
  band.adler = adler32(0, Z_NULL, 0);
  auto compress = [&](const std::uint8_t* in, std::size_t size, int flush) {
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    do {
      const std::size_t room = std::min<std::size_t>(capacity - band.deflated_size, std::numeric_limits<uInt>::max());
      if (room == 0) return false;  // beyond the bound: never with a sound zlib
      z.next_out = band.deflated.get() + band.deflated_size;
      z.avail_out = static_cast<uInt>(room);
      status = deflate(&z, flush);
      if (status == Z_STREAM_ERROR) return false;
      band.deflated_size += room - z.avail_out;
    } while (z.avail_out == 0 || z.avail_in > 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    return true;
  };
  bool ok = true;
  filtered[0] = kFilterUp;
  for (std::uint32_t y = band.first; ok && y < band.end; ++y) {
    rgba_row(bgra + y * row_bytes, width, rule, row.data());
    for (std::size_t i = 0; i < row_bytes; ++i) filtered[i + 1] = static_cast<std::uint8_t>(row[i] - above[i]);
    row.swap(above);
    // A row may pass zlib's 32-bit input count only on screens far beyond any real one.
    for (std::size_t at = 0; ok && at < filtered.size(); at += std::numeric_limits<uInt>::max()) {
      const std::size_t piece = std::min<std::size_t>(filtered.size() - at, std::numeric_limits<uInt>::max());
      band.adler = adler32(band.adler, filtered.data() + at, static_cast<uInt>(piece));
      ok = compress(filtered.data() + at, piece, Z_NO_FLUSH);
    }
    band.length += filtered.size();
  }
  if (ok) ok = compress(nullptr, 0, band.last ? Z_FINISH : Z_SYNC_FLUSH);
  if (!ok) band.error = "compression failed";
}

void encode_band(const std::uint8_t* bgra, std::uint32_t width, RowRule rule, Band& band) {
  try {
    deflate_band(bgra, width, rule, band);
  } catch (const std::bad_alloc&) {
    band.error = "out of memory";
  }
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Writes `pieces`, one after the other, as the data of chunks of type `type` of at most
// kMaxIdatBytes each (one empty chunk when there is no data).
void put_chunks(std::vector<std::uint8_t>& out, const char (&type)[5],
                const std::vector<std::span<const std::uint8_t>>& pieces) {
  std::size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  std::size_t piece = 0, offset = 0;
  do {
    const std::size_t length = std::min(total, kMaxIdatBytes);
    total -= length;
    put_u32(out, static_cast<std::uint32_t>(length));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    for (std::size_t left = length; left > 0;) {
      const auto& from = pieces[piece];
      const std::size_t take = std::min(left, from.size() - offset);
      out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(offset),
                 from.begin() + static_cast<std::ptrdiff_t>(offset + take));
      left -= take;
      offset += take;
      if (offset == from.size()) ++piece, offset = 0;
    }
    put_u32(out, static_cast<std::uint32_t>(crc32(0, out.data() + type_at, static_cast<uInt>(length + 4))));
  } while (total > 0);
}

}  // namespace

util::Result<std::vector<std::uint8_t>> encode_screen_png(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                                          std::uint32_t height, ScreenAlpha alpha, PixelOrder order) {
  if (width == 0 || height == 0 || width > kMaxPngSide || height > kMaxPngSide)
    return util::fail(std::string(kEncodeFailed) + "the image has no pixels or is too large");
  if (bgra.size() / 4 / width < height) return util::fail(std::string(kEncodeFailed) + "the pixels end early");
  const RowRule rule{alpha == ScreenAlpha::Opaque, order == PixelOrder::Bgra};

  const std::uint32_t count = std::clamp(height / kMinBandRows, 1u, kMaxBands);
  std::vector<Band> bands(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    bands[i].first = static_cast<std::uint32_t>(std::uint64_t{height} * i / count);
    bands[i].end = static_cast<std::uint32_t>(std::uint64_t{height} * (i + 1) / count);
    bands[i].last = i + 1 == count;
  }
  // The first band is this thread's; a band whose thread cannot start is done here as well.
  std::vector<std::thread> threads;
  std::vector<Band*> here{&bands[0]};
  for (std::uint32_t i = 1; i < count; ++i) {
    try {
      threads.emplace_back(encode_band, bgra.data(), width, rule, std::ref(bands[i]));
    } catch (const std::system_error&) {
      here.push_back(&bands[i]);
    }
  }
  for (Band* band : here) encode_band(bgra.data(), width, rule, *band);
  for (auto& thread : threads) thread.join();

  uLong adler = bands[0].adler;
  std::size_t deflated = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!bands[i].error.empty()) return util::fail(kEncodeFailed + bands[i].error);
    if (i > 0) adler = adler32_combine(adler, bands[i].adler, static_cast<z_off_t>(bands[i].length));
    deflated += bands[i].deflated_size;
  }

  // zlib header: deflate with a 32 KiB window, the fastest level's flag, no dictionary.
  const std::array<std::uint8_t, 2> zlib_header{0x78, 0x01};
  std::array<std::uint8_t, 4> checksum{};
  for (int i = 0; i < 4; ++i) checksum[i] = static_cast<std::uint8_t>(adler >> (24 - 8 * i));
  std::vector<std::span<const std::uint8_t>> idat{zlib_header};
  for (const Band& band : bands) idat.emplace_back(band.deflated.get(), band.deflated_size);
  idat.emplace_back(checksum);

  std::vector<std::uint8_t> png;
  const std::size_t idat_bytes = deflated + zlib_header.size() + checksum.size();
  png.reserve(8 + 25 + idat_bytes + (idat_bytes / kMaxIdatBytes + 1) * 12 + 12);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  png.insert(png.end(), std::begin(signature), std::end(signature));
  std::vector<std::uint8_t> header;
  put_u32(header, width);
  put_u32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, filter method 0, not interlaced
  put_chunks(png, "IHDR", {header});
  put_chunks(png, "IDAT", idat);
  put_chunks(png, "IEND", {});
  return png;
}

util::Result<std::vector<std::uint8_t>> encode_screen_png(const Image& rgba8) {
  if (rgba8.color != ColorType::Rgba || rgba8.depth != SampleDepth::U8)
    return util::fail("Screen PNG needs 8-bit RGBA pixels.");
  return encode_screen_png(rgba8.pixels.bytes(), rgba8.width, rgba8.height, ScreenAlpha::AsDelivered, PixelOrder::Rgba);
}

}  // namespace ruva::capture::image
