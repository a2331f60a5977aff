// SimWin's scenario controls for the system screenshot tool.
#include "win32/sim/simwin.hpp"

namespace ruva::win32::sim {

void SimWin::script_screenshot_tool(apps::ScreenshotToolScript script) {
  DesktopLock lock(desktop_);
  desktop_.screenshot_tool.add_script(lock, std::move(script));
}

std::vector<HWND> SimWin::screenshot_tool_starts() const {
  DesktopLock lock(desktop_);
  return desktop_.screenshot_tool.windows(lock);
}

}  // namespace ruva::win32::sim
