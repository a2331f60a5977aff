// Image normalisation: a 4000 × 3000 photo-like JPEG to the default 1568 edge (median of 20 runs
// after one warm-up), and how fast an image over the decoder's memory budget is refused (a
// 4096 × 4097 RGBA PNG with 16-bit samples, refused from its header).
// Monitor capture on SimWin: one 3840 × 2160 monitor showing a UI-like screen, copied and encoded
// end to end (median of 7 after one warm-up) with the PNG's size, and two such monitors captured
// in parallel (median of 5). SimWin stands for the operating system there: the share of its GDI
// calls (the bitmap, BitBlt, GetDIBits into a buffer as the capture takes one) is timed alone.
// The system screenshot's clipboard image: that screen as a 32-bit CF_DIBV5 (BI_RGB with the alpha
// mask, bottom-up, as the screenshot tool leaves it), read from SimWin's clipboard, decoded and
// re-encoded as PNG, as one poll of the wait does (median of 7 after one warm-up).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <ctime>
#include <string>
#include <vector>

#include "capture/image/image.hpp"
#include "capture/image/normalize.hpp"
#include "capture/image/screen_png.hpp"
#include "capture/monitor_capture.hpp"
#include "capture/system_screenshot_keys.hpp"
#include "win32/gdi.hpp"
#include "win32/sim/simwin.hpp"

#include "bench_support.hpp"

using namespace ruva;
using bench::load_average;
using bench::median;
using Clock = std::chrono::steady_clock;
namespace image = capture::image;

namespace {

// Smooth gradients with sensor-like noise, so the entropy-coded data has a photo's weight.
std::vector<std::uint8_t> photo_jpeg(std::uint32_t width, std::uint32_t height) {
  image::Image rgb{width, height, image::ColorType::Rgb, image::SampleDepth::U8,
                   image::PixelBuffer::allocate(std::size_t{width} * height * 3)};
  std::mt19937 random(7);
  std::uint8_t* at = rgb.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        const int base = static_cast<int>((x * (c + 1) / 16 + y / (c + 2)) % 200) + 20;
        *at++ = static_cast<std::uint8_t>(std::clamp(base + static_cast<int>(random() % 17) - 8, 0, 255));
      }
  return image::encode_jpeg(rgb, 90).value();
}

// The PNG signature and an IHDR claiming 4096 × 4097 RGBA at 16 bits, then an empty IEND.
std::vector<std::uint8_t> oversized_png_header() {
  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                0,    0,   0x10, 0,  0,    0,    0x10, 1,   16, 6, 0, 0, 0, 0, 0, 0, 0};
  const std::uint8_t end[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  png.insert(png.end(), std::begin(end), std::end(end));
  return png;
}

// A desktop as people have it: a light background, windows with title bars and borders, lines
// of text-like glyph runs, a toolbar and a photo-like area.
std::vector<std::uint8_t> ui_like_screen(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4);
  std::mt19937 random(11);
  auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = bgra.data() + (std::size_t{y} * width + x) * 4;
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 255;
  };
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) put(x, y, 0xee, 0xf0, 0xf3);
  struct Window {
    std::uint32_t x, y, w, h;
  };
  for (const Window& win : {Window{120, 90, 1800, 1300}, Window{1700, 400, 1900, 1500}, Window{300, 1500, 1200, 600}}) {
    for (std::uint32_t y = win.y; y < win.y + win.h && y < height; ++y)
      for (std::uint32_t x = win.x; x < win.x + win.w && x < width; ++x) {
        const bool border = x == win.x || y == win.y || x + 1 == win.x + win.w || y + 1 == win.y + win.h;
        if (border) put(x, y, 0x9a, 0x9e, 0xa6);
        else if (y < win.y + 36) put(x, y, 0x2b, 0x3c, 0x5a);  // title bar
        else put(x, y, 0xff, 0xff, 0xff);
      }
    // Lines of text: short dark runs with gaps, 22 pixels apart.
    for (std::uint32_t line = win.y + 60; line + 14 < win.y + win.h && line + 14 < height; line += 22) {
      std::uint32_t x = win.x + 24;
      const std::uint32_t end = std::min(win.x + win.w - 24, width);
      while (x < end) {
        const std::uint32_t word = 12 + random() % 60;
        for (std::uint32_t gx = x; gx < std::min(x + word, end); ++gx)
          for (std::uint32_t gy = line; gy < line + 12; ++gy)
            if ((gx * 7 + gy * 3 + random() % 5) % 5 < 2) put(gx, gy, 0x20, 0x22, 0x26);
        x += word + 8;
      }
    }
  }
  // A photo-like area.
  for (std::uint32_t y = 1500; y < 2100 && y < height; ++y)
    for (std::uint32_t x = 2000; x < 3000 && x < width; ++x)
      put(x, y, static_cast<std::uint8_t>((x + y) / 8 + random() % 9), static_cast<std::uint8_t>(y / 9 + random() % 9),
          static_cast<std::uint8_t>(x / 13 + random() % 9));
  return bgra;
}

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// BITMAPV5HEADER, 32 bits, BI_RGB, alpha mask 0xFF000000, then the rows bottom-up.
std::vector<std::uint8_t> dibv5_of(const std::vector<std::uint8_t>& bgra, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> blob(124 + bgra.size(), 0);
  const auto put = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) blob[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0, 124);
  put(4, width);
  put(8, height);
  put(12, 1 | 32u << 16);  // planes, bit count
  put(20, static_cast<std::uint32_t>(bgra.size()));
  put(52, 0xFF00'0000);
  const std::size_t stride = std::size_t{width} * 4;
  for (std::uint32_t y = 0; y < height; ++y)
    std::memcpy(&blob[124 + (height - 1 - y) * stride], &bgra[y * stride], stride);
  return blob;
}

int clipboard_screenshot_benchmark(win32::sim::SimWin& os, const std::vector<std::uint8_t>& screen) {
  os.copy_as_other_program({.items = {{win32::kCF_DIBV5, dibv5_of(screen, 3840, 2160)}}});
  std::vector<double> runs;
  std::vector<double> cpu_runs;
  for (int i = 0; i <= 7; ++i) {
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_ms();
    auto rgba = capture::read_clipboard_rgba_image();
    util::Result<std::vector<std::uint8_t>> png = util::fail("no image was read");
    if (rgba) png = image::encode_screen_png(*rgba);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double cpu_ms = thread_cpu_ms() - cpu_start;
    if (!png) {
      fmt::print(stderr, "the clipboard screenshot failed: {}\n", png.error());
      return 1;
    }
    if (i > 0) {
      runs.push_back(ms);
      cpu_runs.push_back(cpu_ms);
    }
  }
  fmt::print("clipboard_dibv5_3840x2160_to_png_median: {:.1f} ms\n", median(runs));
  // The same work's processor time on this thread: what a loaded machine does not stretch.
  fmt::print("clipboard_dibv5_3840x2160_to_png_cpu_median: {:.1f} ms\n", median(cpu_runs));
  return 0;
}

int capture_benchmarks() {
  win32::sim::SimWin os;
  win32::ScopedApi use(os);
  const auto screen = ui_like_screen(3840, 2160);
  os.add_monitor({.x = 0, .y = 0, .width = 3840, .height = 2160});
  os.paint_screen(0, 0, 3840, 2160, screen);

  std::vector<double> runs;
  std::size_t png_bytes = 0;
  for (int i = 0; i <= 7; ++i) {
    const auto start = Clock::now();
    auto shot = capture::capture_monitor_bitblt({65537, 0, 0, 3840, 2160, 1.0});
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!shot) {
      fmt::print(stderr, "capture failed: {}\n", shot.error());
      return 1;
    }
    png_bytes = shot->png.size();
    if (i > 0) runs.push_back(ms);
  }
  fmt::print("capture_monitor_3840x2160_png_median: {:.1f} ms\n", median(runs));
  fmt::print("capture_png_bytes: {} bytes\n", png_bytes);
  if (int failed = clipboard_screenshot_benchmark(os, screen)) return failed;

  auto& gdi = win32::gdi();
  runs.clear();
  for (int i = 0; i <= 7; ++i) {
    const auto start = Clock::now();
    const auto desktop = gdi.GetDesktopWindow();
    const auto screen_dc = gdi.GetWindowDC(desktop);
    const auto memory = gdi.CreateCompatibleDC(screen_dc);
    const auto bitmap = gdi.CreateCompatibleBitmap(screen_dc, 3840, 2160);
    const auto replaced = gdi.SelectObject(memory, bitmap);
    gdi.BitBlt(memory, 0, 0, 3840, 2160, screen_dc, 0, 0, win32::kSRCCOPY);
    auto pixels = image::PixelBuffer::allocate(std::size_t{3840} * 2160 * 4);
    win32::BITMAPINFOHEADER header{.biSize = 40, .biWidth = 3840, .biHeight = -2160, .biPlanes = 1, .biBitCount = 32};
    const int rows = gdi.GetDIBits(memory, bitmap, 0, 2160, pixels.bytes(), &header, win32::kDIB_RGB_COLORS);
    gdi.SelectObject(memory, replaced);
    gdi.DeleteObject(bitmap);
    gdi.DeleteDC(memory);
    gdi.ReleaseDC(desktop, screen_dc);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (rows != 2160) {
      fmt::print(stderr, "GetDIBits copied {} rows\n", rows);
      return 1;
    }
    if (i > 0) runs.push_back(ms);
  }
  fmt::print("capture_monitor_simwin_gdi_share_median: {:.1f} ms\n", median(runs));

  os.add_monitor({.x = -3840, .y = 0, .width = 3840, .height = 2160});
  os.paint_screen(-3840, 0, 3840, 2160, screen);
  runs.clear();
  for (int i = 0; i <= 5; ++i) {
    const auto start = Clock::now();
    auto screens = capture::capture_all_monitors();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!screens || screens->size() != 2) {
      fmt::print(stderr, "capture of both monitors failed: {}\n", screens ? "not two" : screens.error());
      return 1;
    }
    if (i > 0) runs.push_back(ms);
  }
  fmt::print("capture_all_monitors_2x3840x2160_median: {:.1f} ms\n", median(runs));
  return 0;
}

}  // namespace

int capture_flow_benchmarks();  // capture_flow_bench.cpp

int main() {
  if (int failed = capture_benchmarks()) return failed;
  if (int failed = capture_flow_benchmarks()) return failed;
  const auto jpeg = photo_jpeg(4000, 3000);
  std::vector<double> runs;
  for (int i = 0; i <= 20; ++i) {
    const auto start = Clock::now();
    auto normalized = image::normalize_image_input(jpeg, "photo.jpg", jpeg.size(), 1568);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!normalized) {
      fmt::print(stderr, "normalisation failed: {}\n", normalized.error());
      return 1;
    }
    if (i > 0) runs.push_back(ms);  // the first run warms the allocator and the caches
  }
  fmt::print("normalize_jpeg_4000x3000_median: {:.1f} ms\n", median(runs));

  const auto oversized = oversized_png_header();
  std::vector<double> refusals;
  for (int i = 0; i < 200; ++i) {
    const auto start = Clock::now();
    auto refused = image::normalize_image_input(oversized, "big.png", oversized.size(), 1568);
    refusals.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (refused) {
      fmt::print(stderr, "the oversized image was not refused\n");
      return 1;
    }
  }
  fmt::print("decode_limit_refusal_us: {:.1f} us\n", median(refusals));
  fmt::print("load_average_1min: {}\n", load_average());
  return 0;
}
