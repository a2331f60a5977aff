/*
 * Builds hexadecimal digests, HMAC and a comparison on top of the sha256_digest that takes a
 * pointer and a size. The text overload forwards to it, and hmac_sha256 runs it twice, or three
 * times for a long key. Nothing is kept between calls.
 */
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

std::vector<std::uint8_t> hmac_sha256(std::string_view key, std::string_view message) {
  constexpr std::size_t kBlock = 64;
  // A key longer than a block is hashed first.
  std::string block(key);
  if (key.size() > kBlock) {
    auto digest = sha256_digest(key);
    block.assign(digest.begin(), digest.end());
  }
  // A short key, or the 32-byte digest of a long one, is filled up with zero bytes.
  block.resize(kBlock, '\0');
  std::string inner(kBlock, '\0'), outer(kBlock, '\0');
  for (std::size_t i = 0; i < kBlock; ++i) {
    inner[i] = static_cast<char>(block[i] ^ 0x36);
    outer[i] = static_cast<char>(block[i] ^ 0x5c);
  }
  auto inner_digest = sha256_digest(inner.append(message));
  outer.append(inner_digest.begin(), inner_digest.end());
  return sha256_digest(outer);
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // Differences are gathered with OR instead of returning at the first one, which would reveal its
  // position through the time taken.
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace ruva::util
