#pragma once
// Standard Base64 (RFC 4648, with padding).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruva::util {

std::string base64_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(const std::vector<std::uint8_t>& bytes) { return base64_encode(bytes.data(), bytes.size()); }
// Nothing for text that is not canonical padded Base64.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace ruva::util
