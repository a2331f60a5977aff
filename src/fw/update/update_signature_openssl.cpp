/*
 * Backs the two update_crypto primitives with OpenSSL's EVP interface; a library failure comes out
 * as a failed check or as no digest, with no separate error.
 */
#include <openssl/evp.h>

#include <memory>

#include "fw/update/update_signature_crypto.hpp"

namespace ruva::fw::update_crypto {

bool ed25519_verifies(const std::uint8_t* key, std::span<const std::uint8_t> signature,
                      std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, 32), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; for the same reason the one-shot
  // verify below gets the whole message at once.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1 || size != 64)
    return std::nullopt;
  return digest;
}

}  // namespace ruva::fw::update_crypto
