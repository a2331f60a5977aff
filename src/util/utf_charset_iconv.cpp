/*
 * Converts bytes of a named character set to UTF-8 through iconv. The input goes through a fixed
 * buffer that is emptied into the result after each call, so its size does not limit the text.
 * Malformed input costs one byte and one U+FFFD, then conversion resumes in the initial state.
 */
#include <iconv.h>

#include <cerrno>

#include "util/utf_charset.hpp"

namespace ruva::util {

std::optional<std::string> decode_charset_lossy(std::string_view bytes, const std::string& label) {
  iconv_t cd = ::iconv_open("UTF-8", label.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;

  std::string out;
  out.reserve(bytes.size());
  char buffer[4096];
  auto drain = [&](char* end) { out.append(buffer, static_cast<std::size_t>(end - buffer)); };
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buffer;
    std::size_t o_left = sizeof buffer;
    std::size_t converted = ::iconv(cd, &in, &in_left, &o, &o_left);
    drain(o);
    // E2BIG only means the buffer was full; iconv has moved `in` past what it converted.
    if (converted != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // A malformed or cut-off sequence: one replacement for its first byte, then go on after it.
    out += "\xEF\xBF\xBD";
    ++in;
    --in_left;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // A last call without input writes out whatever the converter still holds back.
  char* o = buffer;
  std::size_t o_left = sizeof buffer;
  ::iconv(cd, nullptr, nullptr, &o, &o_left);
  drain(o);
  ::iconv_close(cd);
  return out;
}

}  // namespace ruva::util
