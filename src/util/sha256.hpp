#pragma once
// SHA-256 digests as lowercase hexadecimal text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ruva::util {

// 64 lowercase hexadecimal digits, two per byte, high nibble first.
std::string sha256(const std::uint8_t* data, std::size_t size);
inline std::string sha256(const std::vector<std::uint8_t>& bytes) { return sha256(bytes.data(), bytes.size()); }
inline std::string sha256(std::string_view text) {
  return sha256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

inline constexpr std::size_t kSha256Size = 32;

// The 32 digest bytes.
std::vector<std::uint8_t> sha256_digest(const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> sha256_digest(std::string_view text);

// HMAC-SHA256 of `message` under `key` (RFC 2104): the 32 bytes.
std::vector<std::uint8_t> hmac_sha256(std::string_view key, std::string_view message);

// Whether two texts are equal, in a time that depends on their lengths only, never on where they
// first differ: for comparing a secret's proof.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace ruva::util
