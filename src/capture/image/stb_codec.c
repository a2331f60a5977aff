/* stb_image with only its BMP, Radiance HDR and binary PNM loaders. The loaders are called
 * directly, by the format the caller sniffed, over reading callbacks that notice when a loader
 * wants bytes past the end. stb would read zeros there (and its HDR loader spins on them), so
 * the callback leaves the loader by longjmp instead; the loaders' allocations are tracked so that
 * such an exit frees them. */
#include <setjmp.h>
#include <stdalign.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

/* Every block stb takes, in a list per thread, behind a header that keeps the block aligned. */
typedef struct tracked_block {
  struct tracked_block* prev;
  struct tracked_block* next;
  size_t size;
  alignas(max_align_t) unsigned char bytes[];
} tracked_block;

static _Thread_local tracked_block* tracked_blocks;

static void* tracked_malloc(size_t size) {
  tracked_block* block = malloc(sizeof(tracked_block) + size);
  if (!block) return NULL;
  block->prev = NULL;
  block->size = size;
  block->next = tracked_blocks;
  if (tracked_blocks) tracked_blocks->prev = block;
  tracked_blocks = block;
  return block->bytes;
}

static void untrack(tracked_block* block) {
  if (block->prev)
    block->prev->next = block->next;
  else
    tracked_blocks = block->next;
  if (block->next) block->next->prev = block->prev;
}

static tracked_block* block_of(void* bytes) {
  return (tracked_block*)((unsigned char*)bytes - offsetof(tracked_block, bytes));
}

static void tracked_free(void* bytes) {
  if (!bytes) return;
  tracked_block* block = block_of(bytes);
  untrack(block);
  free(block);
}

__attribute__((unused)) static void* tracked_realloc(void* bytes, size_t size) {
  if (!bytes) return tracked_malloc(size);
  void* moved = tracked_malloc(size);
  if (!moved) return NULL;
  const size_t old_size = block_of(bytes)->size;
  memcpy(moved, bytes, old_size < size ? old_size : size);
  tracked_free(bytes);
  return moved;
}

static void free_all_tracked(void) {
  while (tracked_blocks) {
    tracked_block* block = tracked_blocks;
    tracked_blocks = block->next;
    free(block);
  }
}

#define STBI_MALLOC(size) tracked_malloc(size)
#define STBI_FREE(p) tracked_free(p)
#define STBI_REALLOC(p, size) tracked_realloc(p, size)

#define STBI_ONLY_BMP
#define STBI_ONLY_HDR
#define STBI_ONLY_PNM
#define STBI_MAX_DIMENSIONS 8192
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "capture/image/codec_common.h"
#include "capture/image/stb_codec.h"

typedef struct {
  const unsigned char* data;
  size_t size;
  size_t at;
  jmp_buf* overrun;
} stb_source;

/* stb refills its buffer with requests of exactly its buffer's size, and a short refill near the
 * end is normal; any other request left short, or a refill with nothing left, means the loader
 * wants bytes the data does not have. */
static int read_bytes(void* user, char* out, int size) {
  stb_source* source = (stb_source*)user;
  const size_t left = source->size - source->at;
  const size_t n = size > 0 ? (size_t)size : 0;
  if (n > left && (left == 0 || size != (int)sizeof(((stbi__context*)0)->buffer_start)))
    longjmp(*source->overrun, 1);
  const size_t given = n <= left ? n : left;
  memcpy(out, source->data + source->at, given);
  source->at += given;
  return (int)given;
}

static void skip_bytes(void* user, int n) {
  stb_source* source = (stb_source*)user;
  if (n < 0) {
    source->at = (size_t)-n > source->at ? 0 : source->at - (size_t)-n;
    return;
  }
  const size_t left = source->size - source->at;
  source->at += (size_t)n > left ? left : (size_t)n;
}

static int at_end(void* user) {
  stb_source* source = (stb_source*)user;
  return source->at >= source->size;
}

static const char* format_name(ruva_stb_format format) {
  switch (format) {
    case RUVA_STB_BMP:
      return "BMP";
    case RUVA_STB_HDR:
      return "Radiance HDR";
    case RUVA_STB_PNM:
      return "PNM";
  }
  return "";
}

int ruva_stb_probe(const unsigned char* data, size_t size, ruva_stb_format format, ruva_shape* shape,
                   char* error) {
  stbi_io_callbacks callbacks = {read_bytes, skip_bytes, at_end};
  jmp_buf overrun;
  stb_source source = {data, size, 0, &overrun};
  stbi__context context;
  int width = 0, height = 0, channels = 0;
  volatile int ok = 0;
  volatile uint32_t bytes_per_sample = 1;
  if (setjmp(overrun)) {
    free_all_tracked();
    return ruva_set_error(error, "Could not read the %s image's header.", format_name(format));
  }
  stbi__start_callbacks(&context, &callbacks, &source);
  if (format == RUVA_STB_HDR) {
    ok = stbi__hdr_info(&context, &width, &height, &channels);
    bytes_per_sample = 4;
  } else if (format == RUVA_STB_PNM) {
    const int bits = stbi__pnm_info(&context, &width, &height, &channels);
    ok = bits != 0;
    bytes_per_sample = bits == 16 ? 2 : 1;
  }
  free_all_tracked();
  if (!ok || width < 0 || height < 0)
    return ruva_set_error(error, "Could not read the %s image's header.", format_name(format));
  shape->width = (uint32_t)width;
  shape->height = (uint32_t)height;
  shape->channels = (uint32_t)channels;
  shape->bytes_per_sample = bytes_per_sample;
  return 1;
}

int ruva_stb_decode(const unsigned char* data, size_t size, ruva_stb_format format, int channels,
                    const ruva_limits* limits, ruva_decoded* out, char* error) {
  stbi_io_callbacks callbacks = {read_bytes, skip_bytes, at_end};
  jmp_buf overrun;
  stb_source source = {data, size, 0, &overrun};
  stbi__context context;
  stbi__result_info info;
  memset(&info, 0, sizeof info);
  info.bits_per_channel = 8;
  info.channel_order = STBI_ORDER_RGB;
  int width = 0, height = 0, components = 0;
  void* pixels = NULL;
  volatile uint32_t bytes_per_sample = format == RUVA_STB_HDR ? 4 : 1;
  if (setjmp(overrun)) {
    free_all_tracked();
    return ruva_set_error(error, "Could not decode the %s image: the data ends early", format_name(format));
  }
  stbi__start_callbacks(&context, &callbacks, &source);
  if (format == RUVA_STB_BMP)
    pixels = stbi__bmp_load(&context, &width, &height, &components, channels, &info);
  else if (format == RUVA_STB_HDR)
    pixels = stbi__hdr_load(&context, &width, &height, &components, channels, &info);
  else
    pixels = stbi__pnm_load(&context, &width, &height, &components, channels, &info);
  if (format == RUVA_STB_PNM && info.bits_per_channel == 16) bytes_per_sample = 2;
  if (!pixels) {
    free_all_tracked();
    return ruva_set_error(error, "Could not decode the %s image: %s", format_name(format), stbi_failure_reason());
  }
  ruva_shape shape = {(uint32_t)width, (uint32_t)height, (uint32_t)(channels ? channels : components),
                      bytes_per_sample};
  if (!ruva_check_limits(&shape, limits, error)) {
    free_all_tracked();
    return 0;
  }
  /* The caller frees with free(): the pixels leave the tracked blocks by a copy. */
  const size_t bytes = (size_t)ruva_shape_bytes(&shape);
  unsigned char* result = malloc(bytes);
  if (result) memcpy(result, pixels, bytes);
  free_all_tracked();
  if (!result) return ruva_set_error(error, "Could not decode the %s image: out of memory", format_name(format));
  /* PNM stores 16-bit samples big-endian and the loader copies them as they are. */
  if (bytes_per_sample == 2 && ruva_host_is_little_endian())
    for (size_t i = 0; i + 1 < bytes; i += 2) {
      const unsigned char high = result[i];
      result[i] = result[i + 1];
      result[i + 1] = high;
    }
  out->shape = shape;
  out->pixels = result;
  return 1;
}
