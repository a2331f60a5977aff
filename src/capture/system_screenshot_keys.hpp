#pragma once
// A screenshot with the system's own tool: the program presses Windows+Shift+S for the user, the
// user selects a region, the tool puts the image on the clipboard, and the program notices the
// change, reads the image and hands it on as PNG. All of it blocks its caller and keeps no state;
// none of it takes the clipboard operation lock.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "capture/image/image.hpp"
#include "core/capture_options.hpp"
#include "util/result.hpp"
#include "win32/types.hpp"

namespace ruva::capture {

inline constexpr auto kScreenshotWaitLimit = std::chrono::seconds(60);
inline constexpr auto kScreenshotPollInterval = std::chrono::milliseconds(50);
inline constexpr int kClipboardOpenAttempts = 6;
inline constexpr auto kClipboardOpenPause = std::chrono::milliseconds(5);

inline constexpr const char* kScreenshotPngUndecodable = "Screenshot PNG could not be decoded: ";

// What the one-call screenshot gives.
struct ScreenshotImage {
  std::vector<std::uint8_t> png;
  std::string mime = "image/png";
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct ScreenshotNoImage {};      // nothing arrived within the wait
struct ScreenshotUnsupported {};  // the method is not served by the system tool
using SystemScreenshotResult = std::variant<ScreenshotImage, ScreenshotNoImage, ScreenshotUnsupported>;

// Presses Windows+Shift+S, releasing a held Alt or Ctrl first; answers the clipboard sequence
// number read before the first key, or the first failure's text. Keys it pressed are released on
// every path.
util::Result<win32::DWORD> send_system_screenshot_keys();

// Polls the clipboard every 50 ms for 60 s until it changed from `start_sequence` and holds an
// image it can read; answers that image re-encoded as an 8-bit RGBA PNG, or nothing when none came.
// An unreadable clipboard is not a failure: the next poll tries again.
util::Result<std::optional<std::vector<std::uint8_t>>> wait_clipboard_screenshot(win32::DWORD start_sequence);

// One attempt at the clipboard's image ("PNG" before CF_DIBV5) as 8-bit RGBA; nothing when the
// clipboard is busy, holds no image, or its image cannot be read within the limits.
std::optional<image::Image> read_clipboard_rgba_image();

// The keys and the wait in one call, for the methods auto and system; the others are unsupported
// without a key being sent.
util::Result<SystemScreenshotResult> take_system_screenshot_png(core::ScreenshotMethod method);

}  // namespace ruva::capture
