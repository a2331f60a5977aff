/*
 * Turns bytes into Base64 text and back, in the standard and the unpadded URL alphabet. Both
 * directions work on groups of three bytes, held as one 24-bit number and cut into four 6-bit
 * symbols. The URL variants only translate symbols and padding around the standard functions, so
 * the strict checks of the last symbol exist once.
 */
#include "util/base64.hpp"

#include <fmt/format.h>

namespace ruva::util {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    // Bytes absent from the last group count as zero bits. "Ma" (4D 61) becomes 4D6100, cut into
    // 19, 22, 4 and a pad: "TWE=".
    std::uint32_t n = std::uint32_t(data[i]) << 16;
    if (i + 1 < size) n |= std::uint32_t(data[i + 1]) << 8;
    if (i + 2 < size) n |= data[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[n & 63] : '=';
  }
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Symbols are checked before the length, so a text with both faults reports the offset of the
  // bad symbol.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=' && sextet(text[i]) < 0)
      return fail(fmt::format("Invalid Base64 symbol {} at offset {}.", static_cast<unsigned char>(text[i]), i));
  }
  if (text.size() % 4 != 0) return fail("Invalid Base64 length.");
  std::size_t data_end = text.size();
  while (data_end > 0 && text[data_end - 1] == '=') --data_end;
  const std::size_t pad = text.size() - data_end;
  if (pad > 2 || text.substr(0, data_end).find('=') != std::string_view::npos) return fail("Invalid Base64 padding.");
  // The last data symbol of a padded group carries 4 (one byte) or 2 (two bytes) unused bits.
  if (pad > 0) {
    // Cannot underflow: the length is a multiple of four and at most two symbols are padding, so
    // two or more data symbols remain.
    const std::size_t last = data_end - 1;
    // "TQ==" passes because Q is 16 (010000); "TR==" is refused because R is 17 and its low bit
    // would be lost. Thus no two texts decode to the same bytes.
    const int unused_mask = pad == 2 ? 0x0F : 0x03;
    if (sextet(text[last]) & unused_mask) return fail(fmt::format("Invalid last Base64 symbol at offset {}.", last));
  }

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int v = i + k < data_end ? sextet(text[i + k]) : 0;
      n = (n << 6) | std::uint32_t(v);
    }
    out.push_back(std::uint8_t(n >> 16));
    // Padding adds zero bits but no bytes: "TWE=" has three data symbols, so the second byte is
    // kept and the third is not.
    if (i + 2 < data_end) out.push_back(std::uint8_t(n >> 8));
    if (i + 3 < data_end) out.push_back(std::uint8_t(n));
  }
  return out;
}

std::string base64url_encode_unpadded(const std::vector<std::uint8_t>& bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

Result<std::vector<std::uint8_t>> base64url_decode_unpadded(std::string_view text) {
  std::string standard(text);
  for (std::size_t i = 0; i < standard.size(); ++i) {
    char& c = standard[i];
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '+' || c == '/' || sextet(c) < 0)
      return fail(fmt::format("Invalid Base64url symbol at offset {}.", i));
  }
  // One symbol left over holds 6 bits, too few for a byte, so no padding could complete it.
  if (standard.size() % 4 == 1) return fail("Invalid Base64url length.");
  while (standard.size() % 4 != 0) standard += '=';
  return base64_decode(standard);
}

}  // namespace ruva::util
