/*
 * Supports the C codec wrappers with overflow-checked size arithmetic, limit checks, error texts,
 * a byte-order test and a growing output buffer. Failure is reported as 0 throughout, so a wrapper
 * can pass it straight on.
 */
#include "capture/image/codecs.h"
#include "capture/image/codec_common.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The result is also 0 when any field is 0, so callers can treat 0 as "no usable size". */
uint64_t ruva_shape_bytes(const ruva_shape* shape) {
  uint64_t bytes = 0;
  if (__builtin_mul_overflow((uint64_t)shape->width, (uint64_t)shape->height, &bytes)) return 0;
  if (__builtin_mul_overflow(bytes, (uint64_t)shape->channels, &bytes)) return 0;
  if (__builtin_mul_overflow(bytes, (uint64_t)shape->bytes_per_sample, &bytes)) return 0;
  return bytes;
}

/* vsnprintf cuts a long text to 255 characters plus the terminator. The constant 0 lets callers
   fail with a single return statement. */
int ruva_set_error(char* error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(error, RUVA_CODEC_ERROR_SIZE, format, args);
  va_end(args);
  return 0;
}

int ruva_check_limits(const ruva_shape* shape, const ruva_limits* limits, char* error) {
  if (shape->width == 0 || shape->height == 0 || shape->width > limits->max_width ||
      shape->height > limits->max_height)
    return ruva_set_error(error, "The image is %ux%u pixels, outside the decoder's limit of %ux%u.",
                          shape->width, shape->height, limits->max_width, limits->max_height);
  const uint64_t bytes = ruva_shape_bytes(shape);
  if (bytes == 0 || bytes > limits->max_bytes)
    return ruva_set_error(error, "The decoded image would need more than %llu bytes of memory.",
                          (unsigned long long)limits->max_bytes);
  return 1;
}

int ruva_host_is_little_endian(void) {
  const uint16_t one = 1;
  unsigned char first;
  memcpy(&first, &one, 1);
  return first == 1;
}

/* On failure the buffer keeps its old data and size, and the caller still has to free it. */
int ruva_buffer_append(ruva_encoded* buffer, size_t* capacity, const unsigned char* bytes, size_t size) {
  if (size > SIZE_MAX - buffer->size) return 0;
  if (buffer->size + size > *capacity) {
    size_t grown = *capacity ? *capacity : 64 * 1024;
    /* From 64 KiB, a need of 100,000 bytes doubles once to 131,072. */
    while (grown < buffer->size + size) {
      if (grown > SIZE_MAX / 2) return 0;
      grown *= 2;
    }
    /* The result goes to a separate pointer because a failed realloc leaves the old block
       allocated. */
    unsigned char* moved = realloc(buffer->data, grown);
    if (!moved) return 0;
    buffer->data = moved;
    *capacity = grown;
  }
  memcpy(buffer->data + buffer->size, bytes, size);
  buffer->size += size;
  return 1;
}
