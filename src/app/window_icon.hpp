#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace ruva::app {

inline constexpr std::size_t kWindowIconSide = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSide * kWindowIconSide * 4;

// The default window icon compiled into the program: RGBA, straight alpha, rows top to bottom.
std::span<const std::uint8_t> embedded_window_icon_rgba();

}  // namespace ruva::app
