/* Helpers shared by the C codec wrappers. */
#ifndef RUVA_CAPTURE_IMAGE_CODEC_COMMON_H
#define RUVA_CAPTURE_IMAGE_CODEC_COMMON_H

#include "capture/image/codecs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the text into `error` (RUVA_CODEC_ERROR_SIZE bytes) and answers 0. */
int ruva_set_error(char* error, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* 1 when the shape has sides within the limits and its pixels fit the byte budget. */
int ruva_check_limits(const ruva_shape* shape, const ruva_limits* limits, char* error);
int ruva_host_is_little_endian(void);
/* Appends to a malloc'd buffer that grows by doubling; 0 when memory runs out. */
int ruva_buffer_append(ruva_encoded* buffer, size_t* capacity, const unsigned char* bytes, size_t size);

#ifdef __cplusplus
}
#endif

#endif
