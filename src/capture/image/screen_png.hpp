#pragma once
// The PNG of a screen copy, straight from the 32-bit rows GDI delivers.
#include <cstdint>
#include <span>
#include <vector>

#include "capture/image/image.hpp"
#include "util/result.hpp"

namespace ruva::capture::image {

// The fourth bytes of the rows: alpha as delivered, or no alpha at all (a screen copy, whose
// fourth byte GDI leaves undefined), every pixel opaque.
enum class ScreenAlpha { AsDelivered, Opaque };
// The byte order of the rows: GDI's BGRA, or RGBA (an image already decoded to RGBA).
enum class PixelOrder { Bgra, Rgba };

// An 8-bit RGBA PNG of `width` × `height` BGRA pixels (top-down rows, `bgra` holds at least
// width × height × 4 bytes). The channel swap and the alpha rule are applied row by row as the
// rows are compressed, so the pixels are read once. Screens of many rows are compressed in up
// to four horizontal bands on threads of their own; the bands follow from the size alone, so a
// screen always gives the same bytes. Up filter on every row, zlib level 1: screen rows repeat.
util::Result<std::vector<std::uint8_t>> encode_screen_png(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                                          std::uint32_t height, ScreenAlpha alpha,
                                                          PixelOrder order = PixelOrder::Bgra);
// The same for an 8-bit RGBA image (a screenshot read back from the clipboard); alpha as it is.
util::Result<std::vector<std::uint8_t>> encode_screen_png(const Image& rgba8);

}  // namespace ruva::capture::image
