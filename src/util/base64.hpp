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

// Base64url without padding (RFC 4648, section 5), as tokens in URLs carry it.
std::string base64url_encode_unpadded(const std::vector<std::uint8_t>& bytes);
// Strict: only "A-Z a-z 0-9 - _", no padding, no length of 4n + 1, zero unused bits. A failure
// names the kind and the offset only, never the symbol (the text may be a token).
Result<std::vector<std::uint8_t>> base64url_decode_unpadded(std::string_view text);

}  // namespace ruva::util
