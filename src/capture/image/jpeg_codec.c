/* libjpeg-turbo behind the C interface. Every libjpeg call runs under the setjmp of its wrapper. */
#include <stdio.h> /* jpeglib.h needs FILE */

#include <jerror.h>
#include <jpeglib.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include "capture/image/codec_common.h"

/* A progressive file may repeat scans without end, each one a full pass over the coefficients;
 * real files have a few dozen at most. */
enum { kMaxScans = 300 };

typedef struct {
  struct jpeg_error_mgr pub;
  jmp_buf jump;
  char* error;
  const char* action; /* "decode" or "encode", for the error text */
} jpeg_job;

static void fail_with_message(j_common_ptr cinfo) {
  jpeg_job* job = (jpeg_job*)cinfo->err;
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  ruva_set_error(job->error, "Could not %s the JPEG image: %s", job->action, message);
  longjmp(job->jump, 1);
}

/* The two premature-end warnings: the file ends, or a scan's data ends at a marker. Either way
 * the decoder would fill the missing blocks grey and carry on. */
static void on_message(j_common_ptr cinfo, int level) {
  if (level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER))
    fail_with_message(cinfo);
}

static void limit_scans(j_common_ptr cinfo) {
  if (cinfo->is_decompressor && ((j_decompress_ptr)cinfo)->input_scan_number > kMaxScans) {
    jpeg_job* job = (jpeg_job*)cinfo->err;
    ruva_set_error(job->error, "Could not decode the JPEG image: more than %d scans", kMaxScans);
    longjmp(job->jump, 1);
  }
}

static void install_errors(jpeg_job* job, char* error, const char* action) {
  jpeg_std_error(&job->pub);
  job->pub.error_exit = fail_with_message;
  job->pub.emit_message = on_message;
  job->pub.output_message = NULL;
  job->error = error;
  job->action = action;
}

/* Adobe files store CMYK inverted, as most CMYK JPEGs in the wild do. */
static void cmyk_to_rgb(const unsigned char* cmyk, unsigned char* rgb, uint32_t width, int inverted) {
  for (uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = inverted ? cmyk[c] : 255u - cmyk[c];
      rgb[c] = (unsigned char)((v * k + 127) / 255);
    }
  }
}

int ruva_jpeg_decode(const unsigned char* data, size_t size, const ruva_limits* limits, unsigned scale_denom,
                     ruva_decoded* out, char* error) {
  struct jpeg_decompress_struct cinfo;
  struct jpeg_progress_mgr progress;
  jpeg_job job;
  unsigned char* volatile pixels = NULL;
  unsigned char* volatile cmyk_row = NULL;
  memset(&cinfo, 0, sizeof cinfo);
  install_errors(&job, error, "decode");
  cinfo.err = &job.pub;
  if (setjmp(job.jump)) {
    free(pixels);
    free(cmyk_row);
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = (long)(limits->max_bytes > 0x7fffffff ? 0x7fffffff : limits->max_bytes);
  progress.progress_monitor = limit_scans;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, (unsigned long)size);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    ruva_set_error(error, "Could not decode the JPEG image: no image in the data");
    longjmp(job.jump, 1);
  }
  const int cmyk = cinfo.num_components == 4;
  if (cinfo.num_components == 1)
    cinfo.out_color_space = JCS_GRAYSCALE;
  else if (cinfo.num_components == 3)
    cinfo.out_color_space = JCS_RGB;
  else if (cmyk)
    cinfo.out_color_space = JCS_CMYK;
  else {
    ruva_set_error(error, "Could not decode the JPEG image: %d colour components", cinfo.num_components);
    longjmp(job.jump, 1);
  }
  cinfo.scale_num = 1;
  cinfo.scale_denom = scale_denom;
  if (scale_denom > 1) {
    /* The result is filtered down further: the faster transform and plain chroma upsampling lose
     * nothing that survives the filter. */
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
  }
  jpeg_calc_output_dimensions(&cinfo);
  ruva_shape shape = {cinfo.output_width, cinfo.output_height, cinfo.num_components == 1 ? 1 : 3, 1};
  if (!ruva_check_limits(&shape, limits, error)) longjmp(job.jump, 1);

  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != shape.width || cinfo.output_height != shape.height) {
    ruva_set_error(error, "Could not decode the JPEG image: unexpected output size");
    longjmp(job.jump, 1);
  }
  const size_t stride = (size_t)shape.width * shape.channels;
  pixels = malloc((size_t)ruva_shape_bytes(&shape));
  if (cmyk) cmyk_row = malloc((size_t)shape.width * 4);
  if (!pixels || (cmyk && !cmyk_row)) {
    ruva_set_error(error, "Could not decode the JPEG image: out of memory");
    longjmp(job.jump, 1);
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    unsigned char* row = pixels + (size_t)cinfo.output_scanline * stride;
    JSAMPROW target = cmyk ? cmyk_row : row;
    if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) {
      ruva_set_error(error, "Could not decode the JPEG image: the data ends early");
      longjmp(job.jump, 1);
    }
    if (cmyk) cmyk_to_rgb(cmyk_row, row, shape.width, cinfo.saw_Adobe_marker);
  }
  jpeg_finish_decompress(&cinfo);
  free(cmyk_row);
  jpeg_destroy_decompress(&cinfo);
  out->shape = shape;
  out->pixels = pixels;
  return 1;
}

int ruva_jpeg_encode(const unsigned char* rgb, uint32_t width, uint32_t height, int quality, ruva_encoded* out,
                     char* error) {
  struct jpeg_compress_struct cinfo;
  jpeg_job job;
  /* jpeg_mem_dest owns the buffer until the compressor is destroyed. */
  unsigned char* buffer = NULL;
  unsigned long length = 0;
  memset(&cinfo, 0, sizeof cinfo);
  install_errors(&job, error, "encode");
  cinfo.err = &job.pub;
  if (setjmp(job.jump)) {
    jpeg_destroy_compress(&cinfo);
    free(buffer);
    return 0;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &length);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = (size_t)width * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = (JSAMPROW)(rgb + (size_t)cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  out->data = buffer;
  out->size = length;
  return 1;
}
