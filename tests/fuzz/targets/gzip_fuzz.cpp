// The diagnostics upload compresses what the logs hold (text of any origin) with gzip_compress;
// the first byte picks the level. What it writes must inflate back to the input exactly, as
// one gzip member with the fixed header the upload relies on.
#include <zlib.h>

#include <string>

#include "fuzz_target.hpp"
#include "util/gzip.hpp"

using namespace ruva;

namespace {
std::string inflate_member(const std::string& member, bool& ended) {
  z_stream stream{};
  FUZZ_CHECK(inflateInit2(&stream, 15 + 16) == Z_OK);
  std::string out;
  char buffer[4096];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  stream.avail_in = static_cast<uInt>(member.size());
  int code = Z_OK;
  while (code == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    code = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  ended = code == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  return out;
}
}  // namespace

FUZZ_TARGET {
  if (size == 0) return 0;
  int level = data[0] % 10;
  auto input = fuzz::text(data + 1, size - 1);
  auto member = util::gzip_compress(input, level);
  FUZZ_CHECK(member.has_value());
  // Magic, deflate, no flags, time 0, and the "unknown" system: equal input, equal bytes.
  FUZZ_CHECK(member->size() >= 18);
  FUZZ_CHECK(member->compare(0, 8, std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8)) == 0);
  FUZZ_CHECK(static_cast<unsigned char>((*member)[9]) == 255);
  // Stored blocks bound the size: 5 bytes per 64 KiB block, header and trailer.
  FUZZ_CHECK(member->size() <= input.size() + 5 * (input.size() / 16383 + 1) + 18 + 64);
  bool ended = false;
  auto back = inflate_member(*member, ended);
  FUZZ_CHECK(ended);
  FUZZ_CHECK(back == input);
  auto again = util::gzip_compress(input, level);
  FUZZ_CHECK(again && *again == *member);
  return 0;
}
