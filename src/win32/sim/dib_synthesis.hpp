#pragma once
// The bitmap formats Windows synthesizes on the clipboard: CF_DIBV5 from CF_DIB and back.
#include <cstdint>
#include <optional>
#include <vector>

namespace ruva::win32::sim {

// The CF_DIB block (BITMAPINFOHEADER or a larger header, BI_BITFIELDS masks after a 40-byte one,
// the colour table, the pixels) with a BITMAPV5HEADER in sRGB instead; nothing when the block is
// too short for its header.
std::optional<std::vector<std::uint8_t>> dibv5_from_dib(const std::vector<std::uint8_t>& dib);

// The CF_DIBV5 block with a BITMAPINFOHEADER instead (BI_BITFIELDS masks moved behind it); nothing
// when the block is too short for a BITMAPV5HEADER.
std::optional<std::vector<std::uint8_t>> dib_from_dibv5(const std::vector<std::uint8_t>& dibv5);

}  // namespace ruva::win32::sim
