/*
 * Capture settings with their defaults: everything on except the clipboard route for file
 * selections, and the system method for screenshots.
 */
#pragma once
#include <cstdint>

namespace ruva::core {

enum class ScreenshotMethod : std::uint8_t { Auto = 0, System = 1, Overlay = 2, Cosmic = 3 };

// What the capture shortcut gathers.
struct CaptureOptions {
  bool capture_screenshot = true;
  bool file_selection_clipboard = false;
  bool use_selected_text = true;
  bool use_explorer_files = true;
  ScreenshotMethod screenshot_method = ScreenshotMethod::System;
};

}  // namespace ruva::core
