#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace ruva::util {

// Bytes from the kernel's cryptographic generator.
std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count);
// `count` random bytes as lowercase hexadecimal text (2 * count characters).
std::expected<std::string, std::string> random_hex(std::size_t count);
std::string to_hex(const std::vector<std::uint8_t>& bytes);

}  // namespace ruva::util
