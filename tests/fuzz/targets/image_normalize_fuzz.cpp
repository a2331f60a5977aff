// The whole path of an image a page or the user hands over: decoded within the normalisation's
// limits, fitted to the requested edge and re-encoded. The first two bytes are the edge (little
// endian), the rest the file. The answer is PNG or JPEG of exactly the fitted size.
#include <algorithm>

#include "capture/image/normalize.hpp"
#include "fuzz_target.hpp"
#include "util/base64.hpp"

using namespace ruva;
using namespace ruva::capture::image;

FUZZ_TARGET {
  if (size < 2) return 0;
  const std::uint32_t edge = data[0] | data[1] << 8;
  const std::span<const std::uint8_t> bytes(data + 2, size - 2);
  const auto header = probe_header(bytes);
  // The fuzz build must not spend a campaign on one huge image: the limit check itself is the
  // same code for any size and is covered by the small ones.
  if (header && std::uint64_t{header->width} * header->height > 1'000'000) return 0;
  auto out = normalize_image_input(bytes, "n", 12345, edge);
  if (!out) {
    FUZZ_CHECK(!out.error().empty());
    return 0;
  }
  FUZZ_CHECK(header.has_value());
  FUZZ_CHECK(check_decode_dimensions(header->width, header->height).has_value());
  FUZZ_CHECK(out->name == "n" && out->size == 12345);
  FUZZ_CHECK(out->mime == "image/png" || out->mime == "image/jpeg");
  auto encoded = util::base64_decode(out->base64);
  FUZZ_CHECK(encoded.has_value());
  const auto written = probe_header(*encoded);
  FUZZ_CHECK(written.has_value());
  FUZZ_CHECK(written->format == (out->mime == "image/png" ? Format::Png : Format::Jpeg));
  const Size fitted = fitted_size(header->width, header->height, edge);
  FUZZ_CHECK(fitted.width >= 1 && fitted.height >= 1);
  const std::uint32_t clamped = std::max(kMinEdge, std::min(kMaxEdge, edge));
  if (header->width <= clamped && header->height <= clamped)
    FUZZ_CHECK(fitted == (Size{header->width, header->height}));
  else
    FUZZ_CHECK(std::max(fitted.width, fitted.height) <= clamped);
  FUZZ_CHECK(written->width == fitted.width && written->height == fitted.height);
  auto decoded = decode(*encoded, DecodeLimits{});
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(decoded->size() == fitted);
  FUZZ_CHECK(decoded->pixels.size() == decoded->stride() * decoded->height);
  return 0;
}
