#pragma once
// The two primitives an update signature needs, from whichever crypto library the platform's
// build links (OpenSSL on Linux, libgcrypt on Windows).
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace ruva::fw::update_crypto {

// Whether `signature` (64 bytes) is `key`'s (32 bytes) Ed25519 signature of `message`.
bool ed25519_verifies(const std::uint8_t* key, std::span<const std::uint8_t> signature,
                      std::span<const std::uint8_t> message);

std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> data);

}  // namespace ruva::fw::update_crypto
