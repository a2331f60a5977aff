/*
 * Makes an Ed25519 key with OpenSSL's EVP interface, signs with it and exports its raw public
 * half, and computes BLAKE2b-512 through the same interface. The constructor rejects a failed key
 * generation, so the other methods can rely on a key being there.
 */
#include <openssl/evp.h>

#include <stdexcept>

#include "support/ed25519_key.hpp"

namespace testing_support {

struct Ed25519Key::Impl {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                          &EVP_PKEY_free};
};

Ed25519Key::Ed25519Key() : impl_(std::make_unique<Impl>()) {
  if (!impl_->key) throw std::runtime_error("no Ed25519 key");
}
Ed25519Key::~Ed25519Key() = default;

std::array<std::uint8_t, 32> Ed25519Key::public_key() const {
  std::array<std::uint8_t, 32> raw{};
  // In and out: the buffer's capacity going in, the bytes written coming out.
  std::size_t size = raw.size();
  EVP_PKEY_get_raw_public_key(impl_->key.get(), raw.data(), &size);
  return raw;
}

std::string Ed25519Key::sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing; naming one makes the call
  // fail.
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, impl_->key.get());
  std::string out(64, '\0');
  std::size_t size = out.size();
  // Ed25519 takes the whole message in one call, with no update steps, and writes 64 bytes.
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  return out;
}

std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> digest{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr);
  return digest;
}

}  // namespace testing_support
