#pragma once
// The displays the monitor and GDI suites look at: monitors SimWin is given, or the machine's own;
// and colour shown on the screen where a test will read it back.
#include <cstdint>

#include "win32/monitors.hpp"

namespace ruva::conformance {

// The desktop of the test: on SimWin a primary at (0, 0) and a second monitor left of it (a
// negative origin) at a higher DPI than the primary's; on Windows the machine's monitors.
void rig_displays();

// The DPI the system-aware see on every monitor.
win32::UINT rig_system_dpi();

// Runs the process with `awareness` where the backend can switch it (SimWin); the Windows
// process keeps the awareness it started with. Answers whether the process now has it.
bool rig_dpi_awareness(win32::PROCESS_DPI_AWARENESS awareness);

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// Shows `color` over `area` of the virtual screen, above every window (a window of its own on
// Windows), until the patch is hidden; answers false when it does not appear on the screen.
class ColorPatch {
 public:
  ColorPatch(const win32::RECT& area, Rgb color);
  ~ColorPatch();
  ColorPatch(const ColorPatch&) = delete;
  ColorPatch& operator=(const ColorPatch&) = delete;
  bool shown() const { return shown_; }

 private:
  std::uintptr_t window_ = 0;
  bool shown_ = false;
};

}  // namespace ruva::conformance
