/* libtiff behind the C interface: the first directory of a file held in memory, read as RGBA. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>

#include "capture/image/codec_common.h"

/* Both entry points put a tiff_source on their stack, and begin opens a libtiff handle over it and
   sets up the RGBA reader. From then on libtiff pulls the file through read_proc and seek_proc,
   which share the position `at`. Failures end up in the caller's `error` buffer, where the first
   message wins, so an entry point has to empty that buffer before begin. After begin succeeds, the
   caller owes TIFFRGBAImageEnd and then TIFFClose. */
typedef struct {
  const unsigned char* data;
  size_t size;
  size_t at;
  char* error;
} tiff_source;

/* A seek may have left `at` beyond the data, so that is tested before the subtraction, which would
   otherwise wrap. With 100 bytes and `at` 90, a request for 20 gives 10, and the next one gives 0. */
static tmsize_t read_proc(thandle_t handle, void* out, tmsize_t length) {
  tiff_source* source = (tiff_source*)handle;
  if (length <= 0 || source->at >= source->size) return 0;
  size_t n = (size_t)length;
  if (n > source->size - source->at) n = source->size - source->at;
  memcpy(out, source->data + source->at, n);
  source->at += n;
  return (tmsize_t)n;
}

static tmsize_t write_proc(thandle_t handle, void* in, tmsize_t length) {
  (void)handle;
  (void)in;
  (void)length;
  return 0;
}

static toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  tiff_source* source = (tiff_source*)handle;
  uint64_t base = 0;
  if (whence == SEEK_CUR)
    base = source->at;
  else if (whence == SEEK_END)
    base = source->size;
  /* A sum that would wrap is refused, and the position stays where it was. */
  if (offset > UINT64_MAX - base) return (toff_t)-1;
  /* Past the end is allowed, as for a file; reads there find nothing. */
  const uint64_t target = base + offset;
  /* Where size_t is narrower than 64 bits, clamping keeps a far target past the end instead of
     wrapping it back into the data. */
  source->at = target > SIZE_MAX ? SIZE_MAX : (size_t)target;
  return (toff_t)target;
}

/* There is nothing to release: the source lives on the entry point's stack and the data is
   borrowed. */
static int close_proc(thandle_t handle) {
  (void)handle;
  return 0;
}

static toff_t size_proc(thandle_t handle) { return ((tiff_source*)handle)->size; }

/* libtiff may report several errors for one failure; only the first is kept. Returning 1 marks it
   as handled, so libtiff's global handler is not called as well. */
static int on_error(TIFF* tiff, void* user_data, const char* module, const char* format, va_list args) {
  (void)tiff;
  (void)module;
  tiff_source* source = (tiff_source*)user_data;
  if (source->error[0] == '\0') {
    char message[RUVA_CODEC_ERROR_SIZE];
    vsnprintf(message, sizeof message, format, args);
    ruva_set_error(source->error, "Could not decode the TIFF image: %s", message);
  }
  return 1;
}

static int ignore_warning(TIFF* tiff, void* user_data, const char* module, const char* format, va_list args) {
  (void)tiff;
  (void)user_data;
  (void)module;
  (void)format;
  (void)args;
  return 1;
}

static TIFF* open_tiff(tiff_source* source, uint64_t max_alloc) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return NULL;
  /* tmsize_t is signed, so a larger limit is clamped before the cast could turn it negative. */
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, (tmsize_t)(max_alloc > INT64_MAX ? INT64_MAX : max_alloc));
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, source);
  TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_warning, source);
  /* "m": no memory mapping, every byte comes through read_proc. */
  TIFF* tiff = TIFFClientOpenExt("image", "rm", (thandle_t)source, read_proc, write_proc, seek_proc, close_proc,
                                 size_proc, NULL, NULL, options);
  /* libtiff copies what it needs from the options while opening, so they can go whether or not the
     open succeeded. */
  TIFFOpenOptionsFree(options);
  return tiff;
}

/* The fallback is used only when on_error has recorded nothing more precise. */
static int fail(tiff_source* source, const char* fallback) {
  if (source->error[0] == '\0') ruva_set_error(source->error, "Could not decode the TIFF image: %s", fallback);
  return 0;
}

/* Opens the image and learns its size and whether it carries alpha. */
static int begin(tiff_source* source, uint64_t max_alloc, TIFF** tiff, TIFFRGBAImage* image, ruva_shape* shape) {
  /* libtiff expects a message buffer of 1024 bytes here. */
  char reason[1024];
  *tiff = open_tiff(source, max_alloc);
  if (!*tiff) return fail(source, "not a readable TIFF file");
  if (!TIFFRGBAImageOK(*tiff, reason) || !TIFFRGBAImageBegin(image, *tiff, 1, reason)) {
    if (source->error[0] == '\0') ruva_set_error(source->error, "Could not decode the TIFF image: %s", reason);
    /* The handle is closed here on failure, so callers clean up only after a success. */
    TIFFClose(*tiff);
    return 0;
  }
  shape->width = image->width;
  shape->height = image->height;
  shape->channels = image->alpha ? 4 : 3;
  shape->bytes_per_sample = 1;
  return 1;
}

int ruva_tiff_probe(const unsigned char* data, size_t size, ruva_shape* shape, char* error) {
  tiff_source source = {data, size, 0, error};
  TIFF* tiff;
  TIFFRGBAImage image;
  error[0] = '\0';
  if (!begin(&source, 128u * 1024 * 1024, &tiff, &image, shape)) return 0;
  TIFFRGBAImageEnd(&image);
  TIFFClose(tiff);
  return 1;
}

int ruva_tiff_decode(const unsigned char* data, size_t size, const ruva_limits* limits, ruva_decoded* out,
                     char* error) {
  tiff_source source = {data, size, 0, error};
  TIFF* tiff;
  TIFFRGBAImage image;
  ruva_shape shape;
  error[0] = '\0';
  if (!begin(&source, limits->max_bytes, &tiff, &image, &shape)) return 0;
  /* The reader always fills four bytes a pixel. */
  ruva_shape raster_shape = shape;
  /* The limit has to cover the raster, not the result: 100x50 without alpha needs 20000 bytes
     here, though the packed pixels take 15000. */
  raster_shape.channels = 4;
  uint32_t* raster = NULL;
  if (ruva_check_limits(&raster_shape, limits, error))
    raster = malloc((size_t)ruva_shape_bytes(&raster_shape));
  else
    goto failed;
  if (!raster) {
    fail(&source, "out of memory");
    goto failed;
  }
  /* This must come between begin and the read, as libtiff's default is a bottom-left origin, which
     would give the rows bottom up. */
  image.req_orientation = ORIENTATION_TOPLEFT;
  if (!TIFFRGBAImageGet(&image, raster, shape.width, shape.height)) {
    fail(&source, "the image data could not be read");
    goto failed;
  }
  TIFFRGBAImageEnd(&image);
  TIFFClose(tiff);

  unsigned char* bytes = (unsigned char*)raster;
  const size_t count = (size_t)shape.width * shape.height;
  /* Packs in place, front to back. Each pixel is read before its bytes are written, and the output
     never gets ahead of the input: with three channels, pixel 2 is read from bytes 8 to 11 and
     written to 6 to 8. */
  for (size_t i = 0; i < count; ++i) {
    const uint32_t pixel = raster[i];
    unsigned char* at = bytes + i * shape.channels;
    at[0] = (unsigned char)TIFFGetR(pixel);
    at[1] = (unsigned char)TIFFGetG(pixel);
    at[2] = (unsigned char)TIFFGetB(pixel);
    if (shape.channels == 4) at[3] = (unsigned char)TIFFGetA(pixel);
  }
  out->shape = shape;
  /* The raster block itself is handed over, still at its four-byte size even when three channels
     are packed into it. */
  out->pixels = bytes;
  return 1;

/* Reached only after begin succeeded, so image and handle are both open; raster may still be NULL,
   which free accepts. */
failed:
  free(raster);
  TIFFRGBAImageEnd(&image);
  TIFFClose(tiff);
  return 0;
}
