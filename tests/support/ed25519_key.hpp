#pragma once
// An Ed25519 key made for one test, and BLAKE2b-512, from the crypto library the platform's build
// has (OpenSSL on Linux, libgcrypt on Windows).
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace testing_support {

class Ed25519Key {
 public:
  Ed25519Key();
  ~Ed25519Key();
  Ed25519Key(const Ed25519Key&) = delete;
  Ed25519Key& operator=(const Ed25519Key&) = delete;

  std::array<std::uint8_t, 32> public_key() const;
  // The 64-byte signature of `message`.
  std::string sign(std::string_view message) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> data);

}  // namespace testing_support
