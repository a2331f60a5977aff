// Image normalisation: a 4000 × 3000 photo-like JPEG to the default 1568 edge (median of 20 runs
// after one warm-up), and how fast an image over the decoder's memory budget is refused (a
// 4096 × 4097 RGBA PNG with 16-bit samples, refused from its header).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "capture/image/image.hpp"
#include "capture/image/normalize.hpp"

using namespace ruva;
using Clock = std::chrono::steady_clock;
namespace image = capture::image;

namespace {

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first.empty() ? "unknown" : first;
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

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

}  // namespace

int main() {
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
