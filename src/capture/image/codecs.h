/* The narrow C interface to the codec libraries. libpng and libjpeg report errors by longjmp, so
 * their calls live in C files where no frame holds an object with a destructor; the C++ side
 * sees only these functions, which answer 1 on success and 0 with a text in `error`. */
#ifndef RUVA_CAPTURE_IMAGE_CODECS_H
#define RUVA_CAPTURE_IMAGE_CODECS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { RUVA_CODEC_ERROR_SIZE = 256 };

/* Interleaved samples, rows top-down, no padding; 16-bit samples and floats in host order. */
typedef struct {
  uint32_t width;
  uint32_t height;
  uint32_t channels;         /* 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA */
  uint32_t bytes_per_sample; /* 1, 2, or 4 (float) */
} ruva_shape;

/* `pixels` is malloc'd; the caller frees it. */
typedef struct {
  ruva_shape shape;
  unsigned char* pixels;
} ruva_decoded;

/* `data` is malloc'd; the caller frees it. */
typedef struct {
  unsigned char* data;
  size_t size;
} ruva_encoded;

typedef struct {
  uint32_t max_width;
  uint32_t max_height;
  uint64_t max_bytes; /* of the decoded pixels */
} ruva_limits;

/* The decoded pixels' size, or 0 when it overflows. */
uint64_t ruva_shape_bytes(const ruva_shape* shape);

int ruva_png_decode(const unsigned char* data, size_t size, const ruva_limits* limits, ruva_decoded* out,
                    char* error);
int ruva_png_encode(const unsigned char* pixels, const ruva_shape* shape, ruva_encoded* out, char* error);

/* `scale_denom` 1, 2, 4 or 8: the DCT scaling of the decoder. */
int ruva_jpeg_decode(const unsigned char* data, size_t size, const ruva_limits* limits, unsigned scale_denom,
                     ruva_decoded* out, char* error);
/* 8-bit RGB to a baseline YCbCr JPEG. */
int ruva_jpeg_encode(const unsigned char* rgb, uint32_t width, uint32_t height, int quality, ruva_encoded* out,
                     char* error);

/* The first directory only, decoded to 8-bit RGB, or RGBA when the file has alpha. */
int ruva_tiff_probe(const unsigned char* data, size_t size, ruva_shape* shape, char* error);
int ruva_tiff_decode(const unsigned char* data, size_t size, const ruva_limits* limits, ruva_decoded* out,
                     char* error);

int ruva_qoi_decode(const unsigned char* data, size_t size, const ruva_limits* limits, ruva_decoded* out,
                    char* error);

#ifdef __cplusplus
}
#endif

#endif
