#pragma once
// The pages' image readers: `decode_image_bytes` (bytes the page holds, as a raw body) and
// `decode_image_ticketed` (a file released by a read ticket), both answering a normalised image.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_table.hpp"

namespace ruva::capture {

inline constexpr std::uint32_t kDefaultMaxEdge = 1568;
inline constexpr const char* kRawBodyRequired = "Raw byte body required.";
inline constexpr const char* kImageInputTooLarge = "Image input is too large.";

// The "x-max-edge" header: visible ASCII or tabs only, an optional "+", then digits that fit an
// unsigned 32-bit number; anything else, and no header, gives 1568.
std::uint32_t max_edge_from_header(std::optional<std::string_view> value);

void register_image_commands(core::CommandTable& table);

}  // namespace ruva::capture
