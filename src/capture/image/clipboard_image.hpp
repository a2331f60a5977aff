#pragma once
// Images that another program put on the clipboard, which nothing vouches for: the header is
// checked within the normalisation's limits (sides up to 8192, at most 20,000,000 pixels, at most
// 128 MiB of decoded pixels) before any pixel memory is taken, and the result is 8-bit RGBA.
#include <cstdint>
#include <span>

#include "capture/image/image.hpp"
#include "util/result.hpp"

namespace ruva::capture::image {

// The size of BITMAPV5HEADER, the header a CF_DIBV5 block starts with.
inline constexpr std::size_t kBitmapV5HeaderSize = 124;

// The bytes of the registered "PNG" clipboard format: a PNG file.
util::Result<Image> decode_clipboard_png(std::span<const std::uint8_t> bytes);

// A CF_DIBV5 block: BITMAPV5HEADER, the colour table, the pixels. A 32-bit BI_RGB header with the
// alpha mask 0xFF000000 is read as BI_BITFIELDS (with the standard colour masks where it has
// none), so that its alpha channel counts. Every field is checked against the block's length.
util::Result<Image> decode_clipboard_dibv5(std::span<const std::uint8_t> bytes);

}  // namespace ruva::capture::image
