/*
 * Builds the test's desktop through SimWin's own controls, with colour filled straight into its
 * screen instead of shown by a window.
 */
#include "backend_simwin.hpp"
#include "displays_rig.hpp"

namespace ruva::conformance {

namespace {
constexpr win32::UINT kPrimaryDpi = 120;
}

void rig_displays() {
  simwin().add_monitor({.x = 0, .y = 0, .width = 1280, .height = 1024, .dpi = kPrimaryDpi});
  // Covers x from -800 to -1, so it meets the primary's left edge at 0.
  simwin().add_monitor({.x = -800, .y = 0, .width = 800, .height = 600, .dpi = 144});
}

win32::UINT rig_system_dpi() { return kPrimaryDpi; }

bool rig_dpi_awareness(win32::PROCESS_DPI_AWARENESS awareness) {
  simwin().set_process_dpi_awareness(awareness);
  return true;
}

ColorPatch::ColorPatch(const win32::RECT& area, Rgb color) {
  simwin().fill_screen(area.left, area.top, static_cast<std::uint32_t>(area.right - area.left),
                       static_cast<std::uint32_t>(area.bottom - area.top),
                       {.b = color.b, .g = color.g, .r = color.r, .a = 0xff});
  shown_ = true;
}

ColorPatch::~ColorPatch() = default;

}  // namespace ruva::conformance
