#include "fw/windows/icon_image.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ruva::fw::windows {

namespace {

// The largest icon image Windows draws.
constexpr std::uint32_t kMaxIconSide = 256;

// A GDI bitmap deleted with its owner; CreateIconIndirect copies what it is given.
struct OwnedBitmap {
  HBITMAP bitmap = nullptr;
  ~OwnedBitmap() {
    if (bitmap) ::DeleteObject(bitmap);
  }
};

}  // namespace

void OwnedIcon::reset() {
  if (icon_) ::DestroyIcon(std::exchange(icon_, nullptr));
}

util::Result<OwnedIcon> icon_from_pixels(const WindowIcon& image) {
  if (image.width == 0 || image.height == 0) return util::fail("the icon image is empty");
  if (image.width > kMaxIconSide || image.height > kMaxIconSide)
    return util::fail(fmt::format("the icon image is {}x{}; an icon is at most {}x{}", image.width, image.height,
                                  kMaxIconSide, kMaxIconSide));
  const std::size_t pixels = std::size_t{image.width} * image.height;
  if (image.rgba.size() != pixels * 4)
    return util::fail(fmt::format("the icon image has {} bytes; {}x{} RGBA pixels take {}", image.rgba.size(),
                                  image.width, image.height, pixels * 4));

  // The colour image: 32 bits per pixel, top-down rows, blue-green-red-alpha in memory.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = static_cast<LONG>(image.width);
  info.bmiHeader.biHeight = -static_cast<LONG>(image.height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  OwnedBitmap color{::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0)};
  if (!color.bitmap || !bits)
    return util::fail(fmt::format("the icon's colour image could not be made (error {})", ::GetLastError()));
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* rgba = &image.rgba[i * 4];
    out[i * 4 + 0] = rgba[2];
    out[i * 4 + 1] = rgba[1];
    out[i * 4 + 2] = rgba[0];
    out[i * 4 + 3] = rgba[3];
  }
  ::GdiFlush();  // the section's bits must reach GDI before the icon copies them

  // The mask is all zero: with an alpha channel it decides nothing, and left unset it would hold
  // whatever the memory had. Its rows are padded to 16 bits.
  const std::size_t mask_row = (image.width + 15) / 16 * 2;
  std::vector<std::uint8_t> mask_bits(mask_row * image.height, 0);
  OwnedBitmap mask{
      ::CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, mask_bits.data())};
  if (!mask.bitmap) return util::fail(fmt::format("the icon's mask could not be made (error {})", ::GetLastError()));

  ICONINFO icon_info{};
  icon_info.fIcon = TRUE;
  icon_info.hbmMask = mask.bitmap;
  icon_info.hbmColor = color.bitmap;
  HICON icon = ::CreateIconIndirect(&icon_info);
  if (!icon) return util::fail(fmt::format("the icon could not be made (error {})", ::GetLastError()));
  return OwnedIcon(icon);
}

}  // namespace ruva::fw::windows
