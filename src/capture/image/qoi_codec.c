/* The reference QOI decoder behind the C interface. */
#include <stdlib.h>
#include <string.h>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <qoi.h>
#pragma GCC diagnostic pop

#include "capture/image/codec_common.h"

int ruva_qoi_decode(const unsigned char* data, size_t size, const ruva_limits* limits, ruva_decoded* out,
                    char* error) {
  static const unsigned char kEndMarker[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  if (size > 0x7fffffff) return ruva_set_error(error, "Could not decode the QOI image: the file is too large");
  /* The decoder repeats the last pixel once the data runs out; a stream that does not end with
   * its end marker was cut short. */
  if (size < sizeof kEndMarker || memcmp(data + size - sizeof kEndMarker, kEndMarker, sizeof kEndMarker) != 0)
    return ruva_set_error(error, "Could not decode the QOI image: the data ends early");
  /* A run chunk, one byte, covers at most 62 pixels: data shorter than that bound was cut. */
  if (size >= 14) {
    const uint64_t width = (uint64_t)data[4] << 24 | (uint64_t)data[5] << 16 | (uint64_t)data[6] << 8 | data[7];
    const uint64_t height = (uint64_t)data[8] << 24 | (uint64_t)data[9] << 16 | (uint64_t)data[10] << 8 | data[11];
    if (size < 14 + sizeof kEndMarker || (uint64_t)(size - 14 - sizeof kEndMarker) * 62 < width * height)
      return ruva_set_error(error, "Could not decode the QOI image: the data ends early");
  }
  qoi_desc desc;
  memset(&desc, 0, sizeof desc);
  void* pixels = qoi_decode(data, (int)size, &desc, 0);
  if (!pixels) return ruva_set_error(error, "Could not decode the QOI image: invalid data");
  ruva_shape shape = {desc.width, desc.height, desc.channels, 1};
  if (!ruva_check_limits(&shape, limits, error)) {
    free(pixels);
    return 0;
  }
  out->shape = shape;
  out->pixels = (unsigned char*)pixels;
  return 1;
}
