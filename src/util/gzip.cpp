/*
 * Compresses a buffer through zlib's streaming deflate into a string sized by estimate, doubled
 * when full and trimmed at the end. The header is set before the first deflate call, as zlib
 * requires; then a loop offers input and collects output until the stream ends.
 */
#include "util/gzip.hpp"

#include <zlib.h>

#include <climits>

namespace ruva::util {

namespace {
std::string zlib_error(const z_stream& stream, int code) {
  if (stream.msg) return std::string("gzip: ") + stream.msg;
  return "gzip: zlib error " + std::to_string(code);
}
}  // namespace

Result<std::string> gzip_compress(std::string_view data, int level) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip wrapper instead of a zlib one.
  int code = deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  if (code != Z_OK) return fail(zlib_error(stream, code));
  gz_header header{};
  header.time = 0;
  header.os = 255;
  header.name = Z_NULL;
  header.extra = Z_NULL;
  header.comment = Z_NULL;
  if ((code = deflateSetHeader(&stream, &header)) != Z_OK) {
    deflateEnd(&stream);
    return fail(zlib_error(stream, code));
  }

  std::string out;
  out.resize(deflateBound(&stream, static_cast<uLong>(data.size())) + 32);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  std::size_t consumed = 0;
  std::size_t produced = 0;
  do {
    if (produced == out.size()) out.resize(out.size() * 2);
    // zlib counts in uInt, so a larger buffer is offered in slices, each worked out again from
    // what deflate has really consumed.
    std::size_t in_now = std::min<std::size_t>(data.size() - consumed, UINT_MAX);
    std::size_t out_now = std::min<std::size_t>(out.size() - produced, UINT_MAX);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
    stream.avail_in = static_cast<uInt>(in_now);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    stream.avail_out = static_cast<uInt>(out_now);
    // Z_FINISH goes with the slice that reaches the end of `data`, and with each later pass, as
    // zlib demands once it is given. Empty input gets it at once (0 + 0 == 0).
    code = deflate(&stream, consumed + in_now == data.size() ? Z_FINISH : Z_NO_FLUSH);
    consumed += in_now - stream.avail_in;
    produced += out_now - stream.avail_out;
    if (code == Z_STREAM_ERROR) {
      deflateEnd(&stream);
      return fail(zlib_error(stream, code));
    }
  } while (code != Z_STREAM_END);
  deflateEnd(&stream);
  out.resize(produced);
  return out;
}

}  // namespace ruva::util
