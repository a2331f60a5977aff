#pragma once
// Standard Base64 (RFC 4648, with padding).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace ruva::util {

std::string base64_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(const std::vector<std::uint8_t>& bytes) { return base64_encode(bytes.data(), bytes.size()); }

// Strict decoding: only the standard alphabet (no white space is skipped), a length that is a
// multiple of four, exactly the padding the data needs, and zero bits where the last symbol
// carries no data. A failure names what is wrong and, for a symbol, its offset.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace ruva::util
