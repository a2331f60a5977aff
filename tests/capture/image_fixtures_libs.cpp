/*
 * Builds fixture bytes by driving libjpeg, libtiff and squish directly. The JPEG and TIFF writers
 * take their interleaved 8-bit pixels from samples8, while the DXT one compresses RGBA pixels
 * handed in by its caller and returns bare blocks with no file header. Each function returns its
 * result as a self-contained byte vector.
 */
#include "capture/image_fixture_encoders.hpp"

#include <cstdio>  // jpeglib.h needs FILE and size_t

#include <jpeglib.h>
#include <squish.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace testing_support::images {

Bytes progressive_jpeg(std::uint32_t width, std::uint32_t height) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // Has to follow jpeg_set_defaults, which resets the scan script to a single sequential scan, and
  // precede jpeg_start_compress, which reads it.
  jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const auto rgb = samples8(width, height, 3);
  while (cinfo.next_scanline < height) {
    auto* row = const_cast<JSAMPROW>(rgb.data() + std::size_t{cinfo.next_scanline} * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // jpeg_mem_dest allocated the buffer with malloc, and jpeg_destroy_compress does not release it,
  // so it is copied first and then freed here.
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

Bytes tiff(std::uint32_t width, std::uint32_t height, bool alpha) {
  char path[] = "/tmp/ruva-fixture-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  // Only the unique name is needed; TIFFOpen opens the path again itself.
  close(fd);
  TIFF* out = TIFFOpen(path, "w");
  const int channels = alpha ? 4 : 3;
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
  TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  if (alpha) {
    // Declares the fourth sample as alpha that is not premultiplied into the colours.
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  auto pixels = samples8(width, height, channels);
  for (std::uint32_t y = 0; y < height; ++y)
    TIFFWriteScanline(out, pixels.data() + std::size_t{y} * width * channels, y, 0);
  // Closing writes the TIFF directory, so the file is complete only after this.
  TIFFClose(out);
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

Bytes dxt_blocks(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                 const char* four_cc) {
  const int flags = std::string(four_cc) == "DXT1"   ? squish::kDxt1
                    : std::string(four_cc) == "DXT3" ? squish::kDxt3
                                                     : squish::kDxt5;
  // Partial blocks count as whole ones: 5 × 4 pixels take two blocks, 16 bytes for DXT1 and 32 for
  // the others.
  Bytes blocks(static_cast<std::size_t>(
      squish::GetStorageRequirements(static_cast<int>(width), static_cast<int>(height), flags)));
  squish::CompressImage(rgba.data(), static_cast<int>(width), static_cast<int>(height), blocks.data(), flags);
  return blocks;
}

}  // namespace testing_support::images
