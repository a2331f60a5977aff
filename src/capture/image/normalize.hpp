#pragma once
// An image made ready for a model: decoded within fixed limits, scaled so that its longer side
// fits the requested edge, and re-encoded as PNG (with alpha) or JPEG.
#include <cstdint>
#include <span>
#include <string>

#include "capture/image/image.hpp"
#include "util/result.hpp"

namespace ruva::capture::image {

inline constexpr const char* kDimensionsExceedLimit = "Image dimensions exceed the decode limit.";
inline constexpr std::uint32_t kMaxSide = 8192;
inline constexpr std::uint64_t kMaxPixels = 20'000'000;
inline constexpr std::uint32_t kMinEdge = 256;
inline constexpr std::uint32_t kMaxEdge = 8192;
inline constexpr int kJpegQuality = 84;

struct NormalizedImage {
  std::string name;
  std::string mime;    // "image/png" or "image/jpeg"
  std::string base64;  // the encoded output
  std::uint64_t size = 0;  // the input's length as the caller gave it
};

// Fails with kDimensionsExceedLimit unless 1 <= width, height <= 8192 and width × height <=
// 20,000,000: the check made on the header, before any pixel memory is taken.
util::Result<void> check_decode_dimensions(std::uint32_t width, std::uint32_t height);

// The output size for an image of `width` × `height` and a requested edge (clamped to
// 256...8192): unchanged when both sides fit, otherwise fitted in two rounded stages.
Size fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_edge);

// Blocking: run it on the blocking pool.
util::Result<NormalizedImage> normalize_image_input(std::span<const std::uint8_t> bytes, std::string name,
                                                    std::uint64_t size, std::uint32_t max_edge);

}  // namespace ruva::capture::image
