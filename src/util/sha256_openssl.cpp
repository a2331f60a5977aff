/*
 * Computes the raw digest with OpenSSL's one-shot SHA256, which writes 32 bytes into the vector
 * sized beforehand.
 */
#include <openssl/sha.h>

#include "util/sha256.hpp"

namespace ruva::util {

std::vector<std::uint8_t> sha256_digest(const std::uint8_t* data, std::size_t size) {
  static_assert(SHA256_DIGEST_LENGTH == kSha256Size);
  std::vector<std::uint8_t> digest(kSha256Size);
  SHA256(data, size, digest.data());
  return digest;
}

}  // namespace ruva::util
