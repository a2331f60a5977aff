// The screen encoder: BGRA rows in, an RGBA PNG out, split into bands on large screens.
#include "capture/image/screen_png.hpp"

#include <gtest/gtest.h>

#include <random>

#include "capture/image/image.hpp"

using namespace ruva::capture::image;

namespace {

// Every pixel decodes to its BGRA source with red and blue swapped and the alpha rule applied,
// across band borders (rows 256 and more give two bands, 1024 and more four, unevenly cut).
TEST(ScreenPng, EveryPixelComesBackAsRgbaOnBothSidesOfEveryBandBorder) {
  struct Size {
    std::uint32_t width, height;
  } sizes[] = {{1, 1}, {3, 255}, {5, 512}, {17, 1031}};
  std::mt19937 random(5);
  for (const auto& size : sizes)
    for (ScreenAlpha alpha : {ScreenAlpha::AsDelivered, ScreenAlpha::Opaque}) {
      std::vector<std::uint8_t> bgra(std::size_t{size.width} * size.height * 4);
      // Runs of repeated rows and noise, alpha 0 among them.
      for (std::size_t i = 0; i < bgra.size(); ++i)
        bgra[i] = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random());
      for (std::uint32_t y = 10; y + 1 < size.height; y += 7)
        std::copy_n(bgra.begin() + (y - 1) * size.width * 4, size.width * 4, bgra.begin() + y * size.width * 4);
      const auto name = std::to_string(size.width) + "x" + std::to_string(size.height) +
                        (alpha == ScreenAlpha::Opaque ? " opaque" : " as delivered");

      auto png = encode_screen_png(bgra, size.width, size.height, alpha);
      ASSERT_TRUE(png) << png.error();
      auto image = decode(*png, {});
      ASSERT_TRUE(image) << name << ": " << image.error();
      ASSERT_EQ(image->color, ColorType::Rgba) << name;
      ASSERT_EQ(image->width, size.width) << name;
      ASSERT_EQ(image->height, size.height) << name;
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < bgra.size(); i += 4) {
        const std::uint8_t a = alpha == ScreenAlpha::Opaque ? 255 : bgra[i + 3];
        const std::uint8_t* p = image->pixels.data() + i;
        if (p[0] != bgra[i + 2] || p[1] != bgra[i + 1] || p[2] != bgra[i] || p[3] != a) ++wrong;
      }
      EXPECT_EQ(wrong, 0u) << name;
    }
}

TEST(ScreenPng, NoPixelsOrTooFewBytesAreTheEncodersText) {
  std::vector<std::uint8_t> bgra(4 * 4 * 3);
  EXPECT_EQ(encode_screen_png(bgra, 0, 3, ScreenAlpha::AsDelivered).error(),
            "Could not encode the PNG image: the image has no pixels or is too large");
  EXPECT_EQ(encode_screen_png(bgra, 4, 4, ScreenAlpha::AsDelivered).error(),
            "Could not encode the PNG image: the pixels end early");
  EXPECT_TRUE(encode_screen_png(bgra, 4, 3, ScreenAlpha::AsDelivered));
}

}  // namespace
