#include "capture/screenshot_fixtures.hpp"

#include <stdexcept>

namespace testing_support::screenshots {

image::Image picture(std::uint32_t width, std::uint32_t height) {
  image::Image out{width, height, image::ColorType::Rgba, image::SampleDepth::U8,
                   image::PixelBuffer::allocate(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = out.pixels.data() + (std::size_t{y} * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 7 + 1);
      p[1] = static_cast<std::uint8_t>(y * 11 + 2);
      p[2] = static_cast<std::uint8_t>((x + y) * 5 + 3);
      p[3] = static_cast<std::uint8_t>(0x40 + (x * 3 + y) % 0xC0);
    }
  return out;
}

image::Image opaque(const image::Image& rgba) {
  image::Image out{rgba.width, rgba.height, rgba.color, rgba.depth, image::PixelBuffer::allocate(rgba.pixels.size())};
  for (std::size_t i = 0; i < rgba.pixels.size(); ++i) out.pixels.data()[i] = i % 4 == 3 ? 0xFF : rgba.pixels.data()[i];
  return out;
}

void put_le32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

namespace {
void put_le16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes.at(at) = static_cast<std::uint8_t>(value);
  bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}
}  // namespace

Bytes dib(const image::Image& rgba, const DibSpec& spec) {
  const bool trailing_masks = spec.header_size == 40 && spec.compression == 3;
  const std::size_t stride = (std::size_t{rgba.width} * spec.bits + 31) / 32 * 4;
  const std::size_t data_at = spec.header_size + (trailing_masks ? 12 : 0);
  Bytes out(data_at + stride * rgba.height, 0);
  put_le32(out, 0, spec.header_size);
  put_le32(out, 4, rgba.width);
  put_le32(out, 8, spec.top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(rgba.height)) : rgba.height);
  put_le16(out, 12, 1);
  put_le16(out, 14, spec.bits);
  put_le32(out, 16, spec.compression);
  put_le32(out, 20, static_cast<std::uint32_t>(stride * rgba.height));
  const std::size_t masks_at = trailing_masks ? 40 : (spec.header_size >= 56 ? 40 : 0);
  if (masks_at) {
    put_le32(out, masks_at, spec.red_mask);
    put_le32(out, masks_at + 4, spec.green_mask);
    put_le32(out, masks_at + 8, spec.blue_mask);
    if (!trailing_masks) put_le32(out, masks_at + 12, spec.alpha_mask);
  }
  for (std::uint32_t row = 0; row < rgba.height; ++row) {
    const std::uint32_t y = spec.top_down ? row : rgba.height - 1 - row;
    std::uint8_t* line = out.data() + data_at + row * stride;
    for (std::uint32_t x = 0; x < rgba.width; ++x) {
      const std::uint8_t* p = rgba.pixels.data() + (std::size_t{y} * rgba.width + x) * 4;
      std::uint8_t* q = line + x * (spec.bits / 8);
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      if (spec.bits == 32) q[3] = p[3];
    }
  }
  return out;
}

Bytes dibv5_rgb_alpha_mask(const image::Image& rgba) { return dib(rgba, {.alpha_mask = 0xFF00'0000}); }

Bytes dibv5_bitfields(const image::Image& rgba) {
  return dib(rgba, {.compression = 3,
                    .red_mask = 0x00FF'0000,
                    .green_mask = 0x0000'FF00,
                    .blue_mask = 0x0000'00FF,
                    .alpha_mask = 0xFF00'0000});
}

Bytes dibv5_24(const image::Image& rgba, bool top_down) { return dib(rgba, {.bits = 24, .top_down = top_down}); }

Bytes dib_info_24(const image::Image& rgba) { return dib(rgba, {.bits = 24, .header_size = 40}); }

Bytes png_of(const image::Image& rgba) {
  auto png = image::encode_png(rgba);
  if (!png) throw std::runtime_error(png.error());
  return std::move(*png);
}

Bytes corrupt_png() {
  Bytes out = png_of(picture(4, 4));
  out.resize(33);  // signature and IHDR
  for (int i = 0; i < 40; ++i) out.push_back(static_cast<std::uint8_t>(i * 37));
  return out;
}

}  // namespace testing_support::screenshots
