/*
 * Decodes one texture block through libsquish, passing on the flag for its format; whatever is
 * neither Dxt1 nor Dxt3 counts as Dxt5.
 */
#include <squish.h>

#include "capture/image/dxt_blocks.hpp"

namespace ruva::capture::image {

void decompress_dxt_block(DxtFormat format, const std::uint8_t* block, std::uint8_t* rgba) {
  const int flags = format == DxtFormat::Dxt1   ? squish::kDxt1
                    : format == DxtFormat::Dxt3 ? squish::kDxt3
                                                : squish::kDxt5;
  squish::Decompress(rgba, block, flags);
}

}  // namespace ruva::capture::image
