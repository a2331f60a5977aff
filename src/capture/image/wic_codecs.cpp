// PNG, JPEG and TIFF behind the C interface, through the Windows Imaging Component. Where WIC's
// answers would differ from what the callers rely on, the gap is closed here: the JPEG encoder
// is stb's (WIC scales its quantisation tables its own way), PNG is written here over zlib, and
// a file's chunks or markers are walked before WIC decodes it, since WIC reads cut, damaged or
// flooded data without a word.
#include <windows.h>
#include <wincodec.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/image/codec_common.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// A progressive file may repeat scans without end, each one a full pass over the coefficients;
// real files have a few dozen at most.
constexpr int kMaxScans = 300;

template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_) p_->Release();
  }
  T** put() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// COM for the duration of one call. A thread that already joined an apartment of the other
// kind keeps it: WIC works in either.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT hr_;
};

const char* reason_of(HRESULT hr) {
  switch (hr) {
    case E_OUTOFMEMORY:
      return "out of memory";
    case WINCODEC_ERR_STREAMREAD:
    case HRESULT_FROM_WIN32(ERROR_HANDLE_EOF):
      return "the data ends early";
    case WINCODEC_ERR_BADHEADER:
    case WINCODEC_ERR_UNKNOWNIMAGEFORMAT:
    case WINCODEC_ERR_COMPONENTNOTFOUND:
      return "not a readable file of this format";
    case WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT:
      return "unsupported sample layout";
    default:
      return "the image data could not be read";
  }
}

int fail(char* error, const char* action, const char* format, HRESULT hr) {
  if (error[0] != '\0') return 0;
  return ruva_set_error(error, "Could not %s the %s image: %s (0x%08lx)", action, format, reason_of(hr),
                        static_cast<unsigned long>(hr));
}

struct Factory {
  ComScope com;
  Com<IWICImagingFactory> factory;
  HRESULT hr = E_FAIL;
  Factory() {
    if (com.usable())
      hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                            reinterpret_cast<void**>(factory.put()));
  }
};

// The first frame of `data` through the decoder of `container`.
HRESULT open_frame(Factory& f, REFGUID container, const unsigned char* data, size_t size,
                   Com<IWICBitmapFrameDecode>& frame, Com<IWICStream>& stream, Com<IWICBitmapDecoder>& decoder) {
  if (FAILED(f.hr)) return f.hr;
  if (size > MAXDWORD) return E_OUTOFMEMORY;
  HRESULT hr = f.factory->CreateStream(stream.put());
  // WIC only reads through the stream; the cast is its signature's.
  if (SUCCEEDED(hr)) hr = stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
  if (SUCCEEDED(hr)) hr = f.factory->CreateDecoder(container, nullptr, decoder.put());
  if (SUCCEEDED(hr)) hr = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.put());
  return hr;
}

// The source's pixels in `format`, `stride` bytes a row, into a malloc'd block.
HRESULT copy_as(IWICBitmapSource* source, REFWICPixelFormatGUID format, uint32_t height, size_t stride,
                unsigned char** out) {
  Com<IWICBitmapSource> converted;
  HRESULT hr = WICConvertBitmapSource(format, source, converted.put());
  if (FAILED(hr)) return hr;
  const size_t bytes = stride * height;
  if (stride > UINT_MAX || bytes > UINT_MAX) return E_OUTOFMEMORY;
  auto* pixels = static_cast<unsigned char*>(std::malloc(bytes ? bytes : 1));
  if (!pixels) return E_OUTOFMEMORY;
  hr = converted->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(bytes), pixels);
  if (FAILED(hr)) {
    std::free(pixels);
    return hr;
  }
  *out = pixels;
  return S_OK;
}

// WIC's colour formats are BGR; the interface's are RGB.
void swap_red_blue(unsigned char* pixels, size_t count, uint32_t channels) {
  for (size_t i = 0; i < count; ++i, pixels += channels) std::swap(pixels[0], pixels[2]);
}

// Keeps `keep` of every `from` samples of `size` bytes, in place: RGBA to RGB, or RGBA to grey
// and alpha (the first and the last sample).
void narrow(unsigned char* pixels, size_t count, uint32_t from, uint32_t to, uint32_t size) {
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* in = pixels + i * from * size;
    unsigned char* out = pixels + i * to * size;
    if (to == 2) {
      std::memmove(out, in, size);
      std::memmove(out + size, in + (from - 1) * size, size);
    } else {
      std::memmove(out, in, size_t{to} * size);
    }
  }
}

uint32_t be32(const unsigned char* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// What the PNG holds, read from its chunks as the file states it: channels with a transparency
// chunk counted as alpha, and the sample depth (palettes expand to 8 bits).
bool png_layout(const unsigned char* data, size_t size, ruva_shape* shape) {
  if (size < 33 || be32(data + 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
  const unsigned depth = data[24];
  const unsigned color = data[25];
  bool transparency = false;
  for (size_t at = 8; size - at >= 12;) {
    const uint64_t length = be32(data + at);
    if (std::memcmp(data + at + 4, "IDAT", 4) == 0) break;
    if (std::memcmp(data + at + 4, "tRNS", 4) == 0) transparency = true;
    if (length > size - at - 12) break;
    at += 12 + static_cast<size_t>(length);
  }
  shape->width = be32(data + 16);
  shape->height = be32(data + 20);
  switch (color) {
    case 0:
      shape->channels = transparency ? 2 : 1;
      break;
    case 2:
    case 3:
      shape->channels = transparency ? 4 : 3;
      break;
    case 4:
      shape->channels = 2;
      break;
    case 6:
      shape->channels = 4;
      break;
    default:
      return false;
  }
  shape->bytes_per_sample = depth == 16 && color != 3 ? 2 : 1;
  return true;
}

// --- JPEG's markers ----------------------------------------------------------------------------

struct JpegComponent {
  unsigned id, h, v;
};

// Walks the segments to the end of the image: counts the scans, and checks that each scan of a
// sequential Huffman frame has at least the two bits a block takes at the least (a DC code and
// an end of block), so that a frame claiming far more than its scan holds is refused.
bool check_jpeg_markers(const unsigned char* b, size_t size, char* error) {
  const auto ends_early = [&] { return ruva_set_error(error, "Could not decode the JPEG image: the data ends early"); };
  if (size < 2 || b[0] != 0xFF || b[1] != 0xD8)
    return ruva_set_error(error, "Could not decode the JPEG image: not a JPEG file");
  std::vector<JpegComponent> components;
  unsigned width = 0, height = 0, hmax = 1, vmax = 1;
  bool sequential_huffman = false;
  int scans = 0;
  size_t at = 2;
  for (;;) {
    if (size - at < 2) return ends_early();
    if (b[at] != 0xFF) return ruva_set_error(error, "Could not decode the JPEG image: a marker is missing");
    const unsigned marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9) return true;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (size - at < 4) return ends_early();
    const size_t length = size_t{b[at + 2]} << 8 | b[at + 3];
    if (length < 2 || length > size - at - 2) return ends_early();
    const unsigned char* segment = b + at + 4;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && length >= 8) {
      height = unsigned{segment[1]} << 8 | segment[2];
      width = unsigned{segment[3]} << 8 | segment[4];
      const unsigned count = segment[5];
      if (length < 8 + 3 * size_t{count})
        return ruva_set_error(error, "Could not decode the JPEG image: bad frame header");
      components.clear();
      for (unsigned i = 0; i < count; ++i) {
        const unsigned char* c = segment + 6 + 3 * i;
        components.push_back({c[0], std::max(1u, unsigned{c[1]} >> 4), std::max(1u, unsigned{c[1]} & 0xFu)});
        hmax = std::max(hmax, components.back().h);
        vmax = std::max(vmax, components.back().v);
      }
      sequential_huffman = marker == 0xC0 || marker == 0xC1;
    }
    at += 2 + length;
    if (marker != 0xDA) continue;
    if (++scans > kMaxScans)
      return ruva_set_error(error, "Could not decode the JPEG image: more than %d scans", kMaxScans);
    // The entropy-coded data runs to the next marker that is neither a stuffed zero nor a restart.
    const size_t data_start = at;
    while (at + 1 < size && !(b[at] == 0xFF && b[at + 1] != 0 && (b[at + 1] < 0xD0 || b[at + 1] > 0xD7))) ++at;
    if (at + 1 >= size) return ends_early();
    if (!sequential_huffman) continue;
    uint64_t blocks = 0;
    for (unsigned i = 0; i < segment[0] && length >= 3 + 2 * size_t{i + 1}; ++i)
      for (const JpegComponent& c : components)
        if (c.id == segment[1 + 2 * i]) {
          const uint64_t w = (uint64_t{width} * c.h + hmax - 1) / hmax;
          const uint64_t h = (uint64_t{height} * c.v + vmax - 1) / vmax;
          blocks += ((w + 7) / 8) * ((h + 7) / 8);
        }
    if (uint64_t{at - data_start} * 8 < blocks * 2)
      return ruva_set_error(error, "Could not decode the JPEG image: the scan data ends early");
  }
}

struct Appended {
  ruva_encoded* out;
  size_t capacity;
  bool failed;
};

void append_bytes(void* context, void* data, int size) {
  auto* sink = static_cast<Appended*>(context);
  if (!sink->failed && !ruva_buffer_append(sink->out, &sink->capacity, static_cast<const unsigned char*>(data),
                                           static_cast<size_t>(size)))
    sink->failed = true;
}

// --- PNG and TIFF frames ---------------------------------------------------------------------

// The frame as 8- or 16-bit RGBA (or grey) in the interface's order, narrowed to `want`.
int decode_frame(IWICBitmapSource* frame, const ruva_shape& want, const char* format, ruva_decoded* out,
                 char* error) {
  const bool wide = want.bytes_per_sample == 2;
  const bool grey = want.channels == 1;
  const uint32_t channels = grey ? 1 : 4;
  const WICPixelFormatGUID& as = grey   ? (wide ? GUID_WICPixelFormat16bppGray : GUID_WICPixelFormat8bppGray)
                                 : wide ? GUID_WICPixelFormat64bppRGBA
                                        : GUID_WICPixelFormat32bppBGRA;
  const size_t count = size_t{want.width} * want.height;
  unsigned char* pixels = nullptr;
  HRESULT hr = copy_as(frame, as, want.height, size_t{want.width} * channels * want.bytes_per_sample, &pixels);
  if (FAILED(hr)) return fail(error, "decode", format, hr);
  if (!grey && !wide) swap_red_blue(pixels, count, 4);
  if (want.channels != channels) narrow(pixels, count, channels, want.channels, want.bytes_per_sample);
  out->shape = want;
  out->pixels = pixels;
  return 1;
}

bool has_alpha(IWICImagingFactory* factory, IWICBitmapSource* frame) {
  WICPixelFormatGUID format;
  Com<IWICComponentInfo> info;
  Com<IWICPixelFormatInfo2> pixel;
  BOOL alpha = FALSE;
  if (FAILED(frame->GetPixelFormat(&format)) || FAILED(factory->CreateComponentInfo(format, info.put())) ||
      FAILED(info->QueryInterface(IID_IWICPixelFormatInfo2, reinterpret_cast<void**>(pixel.put()))) ||
      FAILED(pixel->SupportsTransparency(&alpha)))
    return false;
  return alpha != FALSE;
}

int tiff_open(Factory& f, const unsigned char* data, size_t size, Com<IWICBitmapFrameDecode>& frame,
              Com<IWICStream>& stream, Com<IWICBitmapDecoder>& decoder, ruva_shape* shape, char* error) {
  HRESULT hr = open_frame(f, GUID_ContainerFormatTiff, data, size, frame, stream, decoder);
  UINT width = 0, height = 0;
  if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
  if (FAILED(hr)) return fail(error, "decode", "TIFF", hr);
  *shape = {width, height, has_alpha(f.factory.get(), frame.get()) ? 4u : 3u, 1};
  return 1;
}


// --- PNG's chunks ------------------------------------------------------------------------------

// The chunks, each inside the data with its CRC right, up to the image end: WIC reads past a cut
// or damaged tail without a word.
bool check_png_chunks(const unsigned char* b, size_t size, char* error) {
  for (size_t at = 8;;) {
    if (size - at < 12) return ruva_set_error(error, "Could not decode the PNG image: the data ends early");
    const uint64_t length = be32(b + at);
    if (length > size - at - 12) return ruva_set_error(error, "Could not decode the PNG image: the data ends early");
    const uLong crc = crc32_z(0, b + at + 4, static_cast<size_t>(length) + 4);
    if (crc != be32(b + at + 8 + length))
      return ruva_set_error(error, "Could not decode the PNG image: %.4s: CRC error",
                            reinterpret_cast<const char*>(b + at + 4));
    if (std::memcmp(b + at + 4, "IEND", 4) == 0) return true;
    at += 12 + static_cast<size_t>(length);
  }
}

// WIC writes no grey with alpha, and the byte order it takes for 16-bit samples is not the same
// everywhere it runs; PNG's writing is plain enough to do here, as zlib deflates.
void put_be32(unsigned char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

bool put_chunk(ruva_encoded* out, size_t* capacity, const char* type, const unsigned char* data, size_t size) {
  unsigned char head[8];
  put_be32(head, static_cast<uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  if (size) crc = crc32(crc, data, static_cast<uInt>(size));
  unsigned char tail[4];
  put_be32(tail, static_cast<uint32_t>(crc));
  return ruva_buffer_append(out, capacity, head, 8) && (size == 0 || ruva_buffer_append(out, capacity, data, size)) &&
         ruva_buffer_append(out, capacity, tail, 4);
}

int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Each row with the filter whose bytes, read as signed, sum smallest: the usual heuristic. The
// first row's `above` is zeros. One loop a filter, so that each stays a plain pass.
void filter_row(const unsigned char* row, const unsigned char* above, size_t length, size_t bpp,
                std::vector<unsigned char>& best, std::vector<unsigned char>& trial) {
  uint64_t best_sum = UINT64_MAX;
  for (unsigned char type = 0; type < 5; ++type) {
    unsigned char* out = trial.data() + 1;
    trial[0] = type;
    const size_t lead = std::min(bpp, length);  // the bytes with no left neighbour
    switch (type) {
      case 0:
        std::memcpy(out, row, length);
        break;
      case 1:
        std::memcpy(out, row, lead);
        for (size_t i = lead; i < length; ++i) out[i] = static_cast<unsigned char>(row[i] - row[i - bpp]);
        break;
      case 2:
        for (size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(row[i] - above[i]);
        break;
      case 3:
        for (size_t i = 0; i < lead; ++i) out[i] = static_cast<unsigned char>(row[i] - above[i] / 2);
        for (size_t i = lead; i < length; ++i)
          out[i] = static_cast<unsigned char>(row[i] - (row[i - bpp] + above[i]) / 2);
        break;
      default:
        for (size_t i = 0; i < lead; ++i) out[i] = static_cast<unsigned char>(row[i] - above[i]);
        for (size_t i = lead; i < length; ++i)
          out[i] = static_cast<unsigned char>(row[i] - paeth(row[i - bpp], above[i], above[i - bpp]));
    }
    uint64_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += out[i] < 128 ? out[i] : 256 - out[i];
    if (sum < best_sum) {
      best_sum = sum;
      best.swap(trial);
    }
  }
}

bool encode_png(const unsigned char* pixels, const ruva_shape& shape, ruva_encoded* out) {
  static const unsigned char kColorTypes[5] = {0, 0, 4, 2, 6};
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  size_t capacity = 0;
  unsigned char ihdr[13] = {};
  put_be32(ihdr, shape.width);
  put_be32(ihdr + 4, shape.height);
  ihdr[8] = static_cast<unsigned char>(shape.bytes_per_sample * 8);
  ihdr[9] = kColorTypes[shape.channels];
  if (!ruva_buffer_append(out, &capacity, kSignature, 8) || !put_chunk(out, &capacity, "IHDR", ihdr, 13)) return false;

  const size_t bpp = size_t{shape.channels} * shape.bytes_per_sample;
  const size_t length = size_t{shape.width} * bpp;
  std::vector<unsigned char> row(length), above(length, 0), best(length + 1), trial(length + 1), deflated(256 * 1024);
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  bool ok = true;
  for (uint32_t y = 0; ok && y <= shape.height; ++y) {
    const bool last = y == shape.height;
    if (!last) {
      // Samples big-endian, as the format has them.
      const unsigned char* in = pixels + y * length;
      if (shape.bytes_per_sample == 2)
        for (size_t i = 0; i < length; i += 2) {
          uint16_t v;
          std::memcpy(&v, in + i, 2);
          row[i] = static_cast<unsigned char>(v >> 8);
          row[i + 1] = static_cast<unsigned char>(v);
        }
      else
        std::memcpy(row.data(), in, length);
      filter_row(row.data(), above.data(), length, bpp, best, trial);
      row.swap(above);
      z.next_in = best.data();
      z.avail_in = static_cast<uInt>(best.size());
    }
    do {
      z.next_out = deflated.data();
      z.avail_out = static_cast<uInt>(deflated.size());
      const int status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      if (status == Z_STREAM_ERROR) ok = false;
      const size_t produced = deflated.size() - z.avail_out;
      if (ok && produced && !put_chunk(out, &capacity, "IDAT", deflated.data(), produced)) ok = false;
      if (last && status == Z_STREAM_END) break;
    } while (ok && (z.avail_out == 0 || last));
  }
  deflateEnd(&z);
  return ok && put_chunk(out, &capacity, "IEND", nullptr, 0);
}

}  // namespace

extern "C" {

int ruva_png_decode(const unsigned char* data, size_t size, const ruva_limits* limits, ruva_decoded* out,
                    char* error) {
  error[0] = '\0';
  ruva_shape shape{};
  if (!png_layout(data, size, &shape))
    return ruva_set_error(error, "Could not decode the PNG image: not a readable PNG header");
  if (!check_png_chunks(data, size, error)) return 0;
  if (!ruva_check_limits(&shape, limits, error)) return 0;
  Factory f;
  Com<IWICBitmapFrameDecode> frame;
  Com<IWICStream> stream;
  Com<IWICBitmapDecoder> decoder;
  UINT width = 0, height = 0;
  HRESULT hr = open_frame(f, GUID_ContainerFormatPng, data, size, frame, stream, decoder);
  if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
  if (FAILED(hr)) return fail(error, "decode", "PNG", hr);
  if (width != shape.width || height != shape.height)
    return ruva_set_error(error, "Could not decode the PNG image: unexpected size");
  return decode_frame(frame.get(), shape, "PNG", out, error);
}

int ruva_png_encode(const unsigned char* pixels, const ruva_shape* shape, ruva_encoded* out, char* error) {
  out->data = nullptr;
  out->size = 0;
  if (shape->channels < 1 || shape->channels > 4 || (shape->bytes_per_sample != 1 && shape->bytes_per_sample != 2))
    return ruva_set_error(error, "Could not encode the PNG image: unsupported sample layout");
  if (!encode_png(pixels, *shape, out)) {
    std::free(out->data);
    out->data = nullptr;
    out->size = 0;
    return ruva_set_error(error, "Could not encode the PNG image: out of memory");
  }
  return 1;
}

int ruva_jpeg_decode(const unsigned char* data, size_t size, const ruva_limits* limits, unsigned scale_denom,
                     ruva_decoded* out, char* error) {
  error[0] = '\0';
  if (!check_jpeg_markers(data, size, error)) return 0;
  Factory f;
  Com<IWICBitmapFrameDecode> frame;
  Com<IWICStream> stream;
  Com<IWICBitmapDecoder> decoder;
  UINT width = 0, height = 0;
  WICPixelFormatGUID native{};
  HRESULT hr = open_frame(f, GUID_ContainerFormatJpeg, data, size, frame, stream, decoder);
  if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
  if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&native);
  if (FAILED(hr)) return fail(error, "decode", "JPEG", hr);
  const bool grey = IsEqualGUID(native, GUID_WICPixelFormat8bppGray);
  if (scale_denom == 0) scale_denom = 1;
  // The DCT scaling's sides: rounded up. The scaler takes the decoder's own scaling where it
  // has one.
  ruva_shape shape{(width + scale_denom - 1) / scale_denom, (height + scale_denom - 1) / scale_denom, grey ? 1u : 3u,
                   1};
  if (!ruva_check_limits(&shape, limits, error)) return 0;
  IWICBitmapSource* source = frame.get();
  Com<IWICBitmapScaler> scaler;
  if (scale_denom > 1) {
    hr = f.factory->CreateBitmapScaler(scaler.put());
    if (SUCCEEDED(hr))
      hr = scaler->Initialize(frame.get(), shape.width, shape.height, WICBitmapInterpolationModeFant);
    if (FAILED(hr)) return fail(error, "decode", "JPEG", hr);
    source = scaler.get();
  }
  unsigned char* pixels = nullptr;
  hr = copy_as(source, grey ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR, shape.height,
               size_t{shape.width} * shape.channels, &pixels);
  if (FAILED(hr)) return fail(error, "decode", "JPEG", hr);
  if (!grey) swap_red_blue(pixels, size_t{shape.width} * shape.height, 3);
  out->shape = shape;
  out->pixels = pixels;
  return 1;
}

int ruva_jpeg_encode(const unsigned char* rgb, uint32_t width, uint32_t height, int quality, ruva_encoded* out,
                     char* error) {
  out->data = nullptr;
  out->size = 0;
  if (width == 0 || height == 0 || width > 65535 || height > 65535)
    return ruva_set_error(error, "Could not encode the JPEG image: %ux%u pixels is outside the format", width,
                          height);
  Appended sink{out, 0, false};
  if (!stbi_write_jpg_to_func(append_bytes, &sink, static_cast<int>(width), static_cast<int>(height), 3, rgb,
                              quality) ||
      sink.failed) {
    std::free(out->data);
    out->data = nullptr;
    out->size = 0;
    return ruva_set_error(error, "Could not encode the JPEG image: out of memory");
  }
  return 1;
}

int ruva_tiff_probe(const unsigned char* data, size_t size, ruva_shape* shape, char* error) {
  error[0] = '\0';
  Factory f;
  Com<IWICBitmapFrameDecode> frame;
  Com<IWICStream> stream;
  Com<IWICBitmapDecoder> decoder;
  return tiff_open(f, data, size, frame, stream, decoder, shape, error);
}

int ruva_tiff_decode(const unsigned char* data, size_t size, const ruva_limits* limits, ruva_decoded* out,
                     char* error) {
  error[0] = '\0';
  Factory f;
  Com<IWICBitmapFrameDecode> frame;
  Com<IWICStream> stream;
  Com<IWICBitmapDecoder> decoder;
  ruva_shape shape{};
  if (!tiff_open(f, data, size, frame, stream, decoder, &shape, error)) return 0;
  // The conversion passes through four bytes a pixel, as the reader on the other platforms does.
  ruva_shape raster = shape;
  raster.channels = 4;
  if (!ruva_check_limits(&raster, limits, error)) return 0;
  return decode_frame(frame.get(), shape, "TIFF", out, error);
}

}  // extern "C"
