#pragma once
// What the fixtures take from an encoder that only one platform's build has: the Linux build
// uses the codec libraries' own encoders, the Windows build encoders of its own.
#include <cstdint>
#include <vector>

#include "capture/image_fixtures.hpp"

namespace testing_support::images {

// The gradient's 8-bit samples with 1 to 4 channels.
std::vector<std::uint8_t> samples8(std::uint32_t width, std::uint32_t height, int channels);
// The DXT1, DXT3 or DXT5 blocks of an RGBA image, left to right, top to bottom.
Bytes dxt_blocks(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                 const char* four_cc);

}  // namespace testing_support::images
