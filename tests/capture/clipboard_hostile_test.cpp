// Clipboard images that another program made to hurt the reader, through the whole clipboard wait
// in the sanitizer build: every attempt fails quietly without taking memory the header asks for,
// and the wait ends with nothing at its deadline.
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstddef>

#include "capture/image_fixtures.hpp"
#include "capture/screenshot_desktop.hpp"
#include "capture/screenshot_fixtures.hpp"

using namespace ruva;
using namespace std::chrono_literals;
namespace shots = testing_support::screenshots;
using Bytes = std::vector<std::uint8_t>;

// The sanitizer runtime's count of the heap it mapped (its header is not installed with g++).
extern "C" std::size_t __sanitizer_get_heap_size();

namespace {

Bytes dib_claiming(std::uint32_t width, std::uint32_t height, std::uint16_t bits) {
  Bytes blob = shots::dibv5_bitfields(shots::picture(2, 2));
  shots::put_le32(blob, 4, width);
  shots::put_le32(blob, 8, height);
  blob[14] = static_cast<std::uint8_t>(bits);
  blob[15] = static_cast<std::uint8_t>(bits >> 8);
  return blob;
}

// A PNG whose pixel data inflates to width × height RGBA of zeros from a small stream.
Bytes png_bomb(std::uint32_t width, std::uint32_t height) {
  Bytes ihdr(13, 0);
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  ihdr[8] = 8;
  ihdr[9] = 6;
  z_stream z{};
  deflateInit(&z, 9);
  const Bytes zeros(1 << 20, 0);
  Bytes idat;
  std::uint64_t left = std::uint64_t{height} * (1 + std::uint64_t{width} * 4);
  Bytes out(1 << 16);
  do {
    const auto chunk = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
    left -= chunk;
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = chunk;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      idat.insert(idat.end(), out.begin(), out.end() - z.avail_out);
    } while (z.avail_out == 0);
  } while (left > 0);
  deflateEnd(&z);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const auto& chunk : {testing_support::images::png_chunk("IHDR", ihdr), testing_support::images::png_chunk("IDAT", idat),
                            testing_support::images::png_chunk("IEND", {})})
    png.insert(png.end(), chunk.begin(), chunk.end());
  return png;
}

TEST(HostileClipboard, EveryAttemptFailsQuietlyWithinTheLimitsAndTheWaitEndsEmpty) {
  struct Case {
    const char* name;
    bool png;  // else CF_DIBV5
    Bytes bytes;
  };
  Bytes shorter = shots::dibv5_bitfields(shots::picture(64, 64));
  shorter.resize(shorter.size() / 2);
  Bytes cut = shots::dibv5_bitfields(shots::picture(2, 2));
  cut.resize(100);
  const Case cases[] = {
      {"a bitmap of 100000 × 100000", false, dib_claiming(100000, 100000, 32)},
      {"a bitmap of height INT_MIN", false, dib_claiming(4, static_cast<std::uint32_t>(INT_MIN), 32)},
      {"a bitmap of 7 bits per pixel", false, dib_claiming(2, 2, 7)},
      {"pixel data shorter than the header says", false, shorter},
      {"a header cut short", false, cut},
      {"a PNG of 100000 × 100000", true, testing_support::images::png_header_only(100000, 100000, 8, 6)},
      {"a PNG inflate bomb of 5000 × 5000", true, png_bomb(5000, 5000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScreenshotDesktop desktop;
    const auto start = desktop.os.GetClipboardSequenceNumber();
    desktop.user_copies({{c.png ? desktop.png_format() : win32::kCF_DIBV5, c.bytes}});
    const std::size_t heap_before = __sanitizer_get_heap_size();
    auto waited = desktop.wait_from(start);
    ASSERT_TRUE(waited.png) << waited.png.error();
    EXPECT_FALSE(*waited.png);
    EXPECT_EQ(waited.took, std::chrono::duration_cast<testing_support::ScreenshotDesktop::Duration>(60s));
    EXPECT_LE(__sanitizer_get_heap_size(), heap_before + (std::size_t{64} << 20));
  }
}

}  // namespace
