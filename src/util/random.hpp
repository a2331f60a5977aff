#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace ruva::util {

// Bytes from the kernel's cryptographic generator; a failing generator answers "OS Error: " and
// its error number.
std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count);
// Makes every later random_bytes call fail with `error_number` (tests only); nothing restores
// the generator.
void fail_random_source_for_tests(std::optional<int> error_number);
// `count` random bytes as lowercase hexadecimal text (2 * count characters).
std::expected<std::string, std::string> random_hex(std::size_t count);
std::string to_hex(const std::vector<std::uint8_t>& bytes);

}  // namespace ruva::util
