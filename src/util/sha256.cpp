#include "util/sha256.hpp"

namespace ruva::util {

std::string sha256(const std::uint8_t* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * kSha256Size);
  for (std::uint8_t byte : sha256_digest(data, size)) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

std::vector<std::uint8_t> sha256_digest(std::string_view text) {
  return sha256_digest(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace ruva::util
