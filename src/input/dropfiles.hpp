#pragma once
// The file list of a CF_HDROP clipboard block (a DROPFILES header, then the names one after the
// other, each ended by a zero, the list ended by an empty name).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ruva::input {

inline constexpr std::size_t kMaxSelectedFiles = 10;

// The first `limit` names in order, as UTF-8 (wide names with each unpaired surrogate as
// U+FFFD, narrow ones read as Windows-1252). Nothing for a block that is not a whole, well-formed
// list: a header cut short, names that start inside the header or past the end, or a name or the
// list that runs past the end without its zero.
std::optional<std::vector<std::string>> parse_dropfiles(std::span<const std::uint8_t> block,
                                                        std::size_t limit = kMaxSelectedFiles);

}  // namespace ruva::input
