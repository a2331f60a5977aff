/* BMP, Radiance HDR and binary PNM through stb_image. */
#ifndef RUVA_CAPTURE_IMAGE_STB_CODEC_H
#define RUVA_CAPTURE_IMAGE_STB_CODEC_H

#include "capture/image/codecs.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { RUVA_STB_BMP, RUVA_STB_HDR, RUVA_STB_PNM } ruva_stb_format;

/* HDR and PNM only; a BMP header is read by the caller. */
int ruva_stb_probe(const unsigned char* data, size_t size, ruva_stb_format format, ruva_shape* shape, char* error);
/* `channels` 0 keeps the file's channels; 4 asks for RGBA. */
int ruva_stb_decode(const unsigned char* data, size_t size, ruva_stb_format format, int channels,
                    const ruva_limits* limits, ruva_decoded* out, char* error);

#ifdef __cplusplus
}
#endif

#endif
