/* libpng behind the C interface. Every libpng call runs under the setjmp of its wrapper. */
#include <png.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include "capture/image/codec_common.h"

/* Ancillary chunks are read only to be skipped, but libpng inflates compressed ones (iCCP, zTXt,
 * iTXt) on the way; these caps keep an inflate bomb in them from taking memory or time. */
enum { kChunkMallocMax = 8 * 1024 * 1024, kChunkCacheMax = 128 };

/* The state the callbacks share with their wrapper, which keeps it on its stack; libpng holds it
   as both the error pointer and the I/O pointer. Decoding reads data, size and at; encoding grows
   out and capacity. */
typedef struct {
  const unsigned char* data;
  size_t size;
  size_t at;
  ruva_encoded* out;
  size_t capacity;
  char* error;
  const char* action; /* "decode" or "encode", for the error text */
} png_job;

/* Must not return, as libpng cannot go on after an error: the jump lands in the setjmp branch of
   the running wrapper, which frees everything and returns 0. */
static void on_error(png_structp png, png_const_charp message) {
  png_job* job = (png_job*)png_get_error_ptr(png);
  ruva_set_error(job->error, "Could not %s the PNG image: %s", job->action, message);
  png_longjmp(png, 1);
}

/* Passed to libpng because its default handler would print warnings to stderr. */
static void on_warning(png_structp png, png_const_charp message) {
  (void)png;
  (void)message;
}

static void read_bytes(png_structp png, png_bytep out, size_t length) {
  png_job* job = (png_job*)png_get_io_ptr(png);
  /* The position never passes size, so the subtraction cannot wrap, whereas at + length could. */
  if (job->size - job->at < length) png_error(png, "the data ends early");
  memcpy(out, job->data + job->at, length);
  job->at += length;
}

static void write_bytes(png_structp png, png_bytep bytes, size_t length) {
  png_job* job = (png_job*)png_get_io_ptr(png);
  if (!ruva_buffer_append(job->out, &job->capacity, bytes, length)) png_error(png, "out of memory");
}

/* Without a flush function libpng falls back to its own, which treats the I/O pointer as a FILE. */
static void flush_nothing(png_structp png) { (void)png; }

int ruva_png_decode(const unsigned char* data, size_t size, const ruva_limits* limits, ruva_decoded* out,
                    char* error) {
  png_job job = {data, size, 0, NULL, 0, error, "decode"};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
  if (!png) return ruva_set_error(error, "Could not decode the PNG image: out of memory");
  png_infop info = png_create_info_struct(png);
  /* Both pointers change after setjmp and are read after a longjmp; without volatile their values
     would be indeterminate there and the frees below could go wrong. */
  unsigned char* volatile pixels = NULL;
  png_bytep* volatile rows = NULL;
  /* When info is null, setjmp is not reached and on_error has not run, so this branch writes the
     text itself. */
  if (!info || setjmp(png_jmpbuf(png))) {
    if (!info) ruva_set_error(error, "Could not decode the PNG image: out of memory");
    free(pixels);
    free(rows);
    png_destroy_read_struct(&png, info ? &info : NULL, NULL);
    return 0;
  }
  png_set_user_limits(png, limits->max_width, limits->max_height);
  png_set_chunk_malloc_max(png, kChunkMallocMax);
  png_set_chunk_cache_max(png, kChunkCacheMax);
  png_set_read_fn(png, &job, read_bytes);
  png_read_info(png, info);

  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  /* After these steps the samples are 8 or 16 bits in one to four channels: a 4-bit palette image
     with tRNS comes out as 8-bit RGBA. */
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  /* PNG stores 16-bit samples high byte first; the rest of the program gets them in host order. */
  if (depth == 16 && ruva_host_is_little_endian()) png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  /* Read only after png_read_update_info, when the getters describe the converted rows and not the
     ones in the file. */
  ruva_shape shape = {png_get_image_width(png, info), png_get_image_height(png, info), png_get_channels(png, info),
                      png_get_bit_depth(png, info) == 16 ? 2 : 1};
  /* Both tests come before the allocation. libpng writes png_get_rowbytes bytes into each row, so
     a larger value than our stride would run into the next row or past the block. */
  if (!ruva_check_limits(&shape, limits, error) ||
      png_get_rowbytes(png, info) != (size_t)shape.width * shape.channels * shape.bytes_per_sample) {
    if (error[0] == '\0') ruva_set_error(error, "Could not decode the PNG image: unexpected row layout");
    free(pixels);
    png_destroy_read_struct(&png, &info, NULL);
    return 0;
  }
  const size_t stride = (size_t)shape.width * shape.channels * shape.bytes_per_sample;
  pixels = malloc((size_t)ruva_shape_bytes(&shape));
  rows = malloc(sizeof(png_bytep) * shape.height);
  /* Jumps to the setjmp branch, which frees whichever of the two blocks was obtained. */
  if (!pixels || !rows) png_error(png, "out of memory");
  for (uint32_t y = 0; y < shape.height; ++y) rows[y] = pixels + (size_t)y * stride;
  png_read_image(png, rows);
  /* Reads on to the end chunk, so an error after the last row still fails the decode and frees the
     pixels. */
  png_read_end(png, NULL);

  free(rows);
  png_destroy_read_struct(&png, &info, NULL);
  /* out is filled in only on success; from here the caller owns the malloc'd pixels. */
  out->shape = shape;
  out->pixels = pixels;
  return 1;
}

int ruva_png_encode(const unsigned char* pixels, const ruva_shape* shape, ruva_encoded* out, char* error) {
  /* Indexed by channel count; slot 0 is a filler, since the check below refuses zero channels. */
  static const int kColorTypes[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                     PNG_COLOR_TYPE_RGB_ALPHA};
  if (shape->channels < 1 || shape->channels > 4 || (shape->bytes_per_sample != 1 && shape->bytes_per_sample != 2))
    return ruva_set_error(error, "Could not encode the PNG image: unsupported sample layout");
  /* Cleared before the first write, as the failure branch frees out->data and the append starts
     from a capacity of 0. */
  out->data = NULL;
  out->size = 0;
  png_job job = {NULL, 0, 0, out, 0, error, "encode"};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
  if (!png) return ruva_set_error(error, "Could not encode the PNG image: out of memory");
  png_infop info = png_create_info_struct(png);
  png_bytep* volatile rows = NULL;
  if (!info || setjmp(png_jmpbuf(png))) {
    if (!info) ruva_set_error(error, "Could not encode the PNG image: out of memory");
    free(rows);
    free(out->data);
    out->data = NULL;
    out->size = 0;
    png_destroy_write_struct(&png, info ? &info : NULL);
    return 0;
  }
  png_set_write_fn(png, &job, write_bytes, flush_nothing);
  png_set_IHDR(png, info, shape->width, shape->height, shape->bytes_per_sample * 8, kColorTypes[shape->channels],
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  /* Comes after png_write_info because png_set_swap acts only once the 16-bit depth has been set
     for writing. */
  if (shape->bytes_per_sample == 2 && ruva_host_is_little_endian()) png_set_swap(png);
  const size_t stride = (size_t)shape->width * shape->channels * shape->bytes_per_sample;
  rows = malloc(sizeof(png_bytep) * shape->height);
  if (!rows) png_error(png, "out of memory");
  for (uint32_t y = 0; y < shape->height; ++y) rows[y] = (png_bytep)(pixels + (size_t)y * stride);
  png_write_image(png, rows);
  png_write_end(png, NULL);
  free(rows);
  png_destroy_write_struct(&png, &info);
  return 1;
}
