/*
 * Turns the bytes of an encoded image into base64 PNG or JPEG text that fits a requested edge. The
 * header is probed first, and its dimensions must pass the limits before the pixels are decoded.
 * The target size then goes to the decoder, a remaining difference is resized away, and the colour
 * type of the decoded image picks the output format.
 */
#include "capture/image/normalize.hpp"

#include <algorithm>
#include <cmath>

#include "util/base64.hpp"

namespace ruva::capture::image {

namespace {

// To the nearest whole number, halves away from zero, and at least 1.
std::uint32_t whole(double x) { return static_cast<std::uint32_t>(std::max(1.0, std::round(x))); }

}  // namespace

util::Result<void> check_decode_dimensions(std::uint32_t width, std::uint32_t height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || std::uint64_t{width} * height > kMaxPixels)
    return util::fail(kDimensionsExceedLimit);
  return {};
}

Size fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_edge) {
  const std::uint32_t edge = std::max(kMinEdge, std::min(kMaxEdge, max_edge));
  if (width <= edge && height <= edge) return {width, height};
  // The box first, then the image fitted into it: rounding the box can squeeze a very short side.
  const double r1 = static_cast<double>(edge) / std::max(width, height);
  // With 1000 × 5 and an edge of 256, r1 is 0.256 and the box is 256 × 1, as 1.28 rounds down; r2
  // is then min(0.256, 0.2), so the result is 200 × 1.
  const double box_width = whole(width * r1);
  const double box_height = whole(height * r1);
  const double r2 = std::min(box_width / width, box_height / height);
  return {whole(width * r2), whole(height * r2)};
}

util::Result<NormalizedImage> normalize_image_input(std::span<const std::uint8_t> bytes, std::string name,
                                                    std::uint64_t size, std::uint32_t max_edge) {
  const ImageHeader header = RUVA_TRY(probe_header(bytes));
  RUVA_TRY(check_decode_dimensions(header.width, header.height));

  const Size target = fitted_size(header.width, header.height, max_edge);
  const bool scaled = target != Size{header.width, header.height};
  Image image = RUVA_TRY(decode(bytes, DecodeLimits{}, scaled ? target : Size{}));
  if (image.size() != target) image = resize_triangle(image, target);

  NormalizedImage out{std::move(name), "", "", size};
  // JPEG has no alpha channel, so an image with alpha must go out as PNG to keep it.
  if (has_alpha(image.color)) {
    out.mime = "image/png";
    out.base64 = util::base64_encode(RUVA_TRY(encode_png(image)));
  } else {
    out.mime = "image/jpeg";
    out.base64 = util::base64_encode(RUVA_TRY(encode_jpeg(image, kJpegQuality)));
  }
  return out;
}

}  // namespace ruva::capture::image
