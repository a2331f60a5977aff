// SimWin's displays and GDI: the façade over the monitors and GDI models.
#include <cstring>

#include "win32/sim/simwin.hpp"

namespace ruva::win32::sim {

// ---- scenario controls ----

HMONITOR SimWin::add_monitor(MonitorSpec spec) {
  DesktopLock lock(desktop_);
  return desktop_.monitors.add(lock, std::move(spec));
}

void SimWin::remove_monitor(HMONITOR monitor) {
  DesktopLock lock(desktop_);
  desktop_.monitors.remove(lock, monitor);
}

void SimWin::set_monitor_mode(HMONITOR monitor, std::uint32_t width, std::uint32_t height) {
  DesktopLock lock(desktop_);
  desktop_.monitors.set_mode(lock, monitor, width, height);
}

void SimWin::set_process_dpi_awareness(PROCESS_DPI_AWARENESS awareness) {
  DesktopLock lock(desktop_);
  desktop_.monitors.set_dpi_awareness(lock, awareness);
}

void SimWin::set_shcore(ShcoreState state) {
  DesktopLock lock(desktop_);
  desktop_.monitors.set_shcore(lock, state);
}

// Coordinates are signed because a monitor may lie left of or above the desktop's origin; only the
// sizes are unsigned.
void SimWin::paint_screen(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                          std::span<const std::uint8_t> bgra) {
  DesktopLock lock(desktop_);
  desktop_.monitors.paint(lock, x, y, width, height, bgra);
}

void SimWin::fill_screen(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height, Bgra color) {
  DesktopLock lock(desktop_);
  desktop_.monitors.fill(lock, x, y, width, height, color);
}

// Goes through the same monitors model as paint_screen and fill_screen, and returns the colour by
// value, so the result stays usable once the lock is gone.
Bgra SimWin::screen_pixel(std::int32_t x, std::int32_t y) const {
  DesktopLock lock(desktop_);
  return desktop_.monitors.pixel(lock, x, y);
}

std::size_t SimWin::live_gdi_objects() const {
  DesktopLock lock(desktop_);
  return desktop_.gdi.live_objects(lock);
}

void SimWin::set_machine_registry_value(const std::u16string& subkey, const std::u16string& name, RegValue value) {
  DesktopLock lock(desktop_);
  desktop_.registry.set_machine_value(lock, subkey, name, std::move(value));
}

void SimWin::set_machine_registry_string(const std::u16string& subkey, const std::u16string& name,
                                         const std::u16string& value) {
  // No lock is taken here, because set_machine_registry_value takes it. The string is first turned
  // into the raw bytes a REG_SZ value holds, so string and other values share one path into the
  // registry model.
  set_machine_registry_value(subkey, name, RegValue{kREG_SZ, sz_bytes(value)});
}

// ---- Monitors ----

BOOL SimWin::EnumDisplayMonitors(HDC dc, const RECT* clip, const MonitorEnumProc& callback) {
  // An injected failure ends the call before the arguments are looked at, so the callback doesn't
  // run.
  if (auto failed = injected(Op::EnumDisplayMonitors, BOOL{kFALSE})) return *failed;
  if (dc != 0) {
    ThreadsModel::set_last_error(kERROR_INVALID_PARAMETER);  // SimWin lists the whole desktop only
    return kFALSE;
  }
  // Handles and rectangles are copied out under the lock, because the loop below runs without it.
  // The callback therefore sees the monitors as they were at this moment, even if one is removed
  // while the loop runs.
  std::vector<std::pair<HMONITOR, RECT>> listed;
  {
    DesktopLock lock(desktop_);
    for (HMONITOR handle : desktop_.monitors.handles(lock)) {
      // The handle comes from the same hold of the lock, so the lookup result is dereferenced
      // directly. The reference points into the model and must not be kept past this block.
      const auto& s = desktop_.monitors.find(lock, handle)->spec;
      // Right and bottom lie one past the last pixel. A monitor at x = -1920 with width 1920 gets
      // left -1920 and right 0, so it touches a monitor starting at 0 without overlapping it.
      RECT r{s.x, s.y, s.x + static_cast<std::int32_t>(s.width), s.y + static_cast<std::int32_t>(s.height)};
      // Without a clip every monitor is listed. With one, a monitor that only shares an edge is
      // skipped: for a monitor from 0 to 1920 and a clip whose left is 1920, the test 1920 <= 1920
      // holds.
      if (clip && (r.right <= clip->left || r.left >= clip->right || r.bottom <= clip->top || r.top >= clip->bottom))
        continue;
      // The whole monitor rectangle is stored, not its intersection with the clip.
      listed.emplace_back(handle, r);
    }
  }
  // The callback runs without the desktop lock: it may call back into the system.
  for (const auto& [handle, rect] : listed)
    if (!callback(handle, 0, rect)) break;
  return kTRUE;
}

BOOL SimWin::GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW* info) {
  if (auto failed = injected(Op::GetMonitorInfoW, BOOL{kFALSE})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.monitors.GetMonitorInfoW(lock, monitor, info);
}

BOOL SimWin::EnumDisplaySettingsW(const std::u16string& device_name, DWORD mode, DEVMODEW* devmode) {
  // The device name goes along as the target of the injection, so a failure can be tied to one
  // display instead of the operation as a whole.
  if (auto failed = injected(Op::EnumDisplaySettingsW, BOOL{kFALSE}, device_name)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.monitors.EnumDisplaySettingsW(lock, device_name, mode, devmode);
}

HMONITOR SimWin::MonitorFromPoint(POINT point, DWORD flags) {
  // Calls that use delayed take no failure value from it, so they go on to the model every time.
  delayed(Op::MonitorFromPoint);
  DesktopLock lock(desktop_);
  return desktop_.monitors.MonitorFromPoint(lock, point, flags);
}

HRESULT SimWin::GetProcessDpiAwareness(HANDLE process, PROCESS_DPI_AWARENESS* awareness) {
  // The value handed over is an HRESULT error, since a zero as in the BOOL calls would read as
  // S_OK.
  if (auto failed = injected(Op::GetProcessDpiAwareness, HRESULT{kE_FAIL})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.monitors.GetProcessDpiAwareness(lock, process, awareness);
}

HRESULT SimWin::GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpi_x, UINT* dpi_y) {
  if (auto failed = injected(Op::GetDpiForMonitor, HRESULT{kE_FAIL})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.monitors.GetDpiForMonitor(lock, monitor, type, dpi_x, dpi_y);
}

// ---- Gdi ----

HDC SimWin::CreateDCW(const std::u16string& driver, const std::u16string& device) {
  if (auto failed = injected(Op::CreateDCW, HDC{0})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.gdi.CreateDCW(lock, driver, device);
}

int SimWin::GetDeviceCaps(HDC dc, int index) {
  delayed(Op::GetDeviceCaps);
  DesktopLock lock(desktop_);
  return desktop_.gdi.GetDeviceCaps(lock, dc, index);
}

HWND SimWin::GetDesktopWindow() {
  delayed(Op::GetDesktopWindow);
  // The desktop window is a constant of the GDI model, so no shared state is read and no lock is
  // needed.
  return GdiModel::kDesktopWindow;
}

HDC SimWin::GetWindowDC(HWND window) {
  if (auto failed = injected(Op::GetWindowDC, HDC{0})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.gdi.GetWindowDC(lock, window);
}

int SimWin::ReleaseDC(HWND window, HDC dc) {
  // On an injected failure the model never hears of the release, so the DC stays held there.
  // DeleteDC and DeleteObject behave the same way: the handle is still live after a failed call.
  if (auto failed = injected(Op::ReleaseDC, 0)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.gdi.ReleaseDC(lock, window, dc);
}

HDC SimWin::CreateCompatibleDC(HDC dc) {
  // The null handle stands for failure here, as in the other calls that create a DC or bitmap, and
  // nothing has been created in the model that the caller would have to delete.
  if (auto failed = injected(Op::CreateCompatibleDC, HDC{0})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.gdi.CreateCompatibleDC(lock, dc);
}

BOOL SimWin::DeleteDC(HDC dc) {
  if (auto failed = injected(Op::DeleteDC, BOOL{kFALSE})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.gdi.DeleteDC(lock, dc);
}

HBITMAP SimWin::CreateCompatibleBitmap(HDC dc, int width, int height) {
  if (auto failed = injected(Op::CreateCompatibleBitmap, HBITMAP{0})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.gdi.CreateCompatibleBitmap(lock, dc, width, height);
}

HGDIOBJ SimWin::SelectObject(HDC dc, HGDIOBJ object) {
  if (auto failed = injected(Op::SelectObject, HGDIOBJ{0})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.gdi.SelectObject(lock, dc, object);
}

BOOL SimWin::DeleteObject(HGDIOBJ object) {
  if (auto failed = injected(Op::DeleteObject, BOOL{kFALSE})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.gdi.DeleteObject(lock, object);
}

BOOL SimWin::BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int source_x, int source_y,
                    DWORD rop) {
  if (auto failed = injected(Op::BitBlt, BOOL{kFALSE})) return *failed;
  // Source and destination are handled under one lock, so a paint_screen or fill_screen on another
  // thread has to wait for it and can't slip in between the two.
  DesktopLock lock(desktop_);
  return desktop_.gdi.BitBlt(lock, destination, x, y, width, height, source, source_x, source_y, rop);
}

int SimWin::GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, std::span<std::uint8_t> bits,
                      BITMAPINFOHEADER* header, UINT usage) {
  // Zero is the count of scan lines copied, which is how this call reports failure; bits and
  // header are left as the caller passed them.
  if (auto failed = injected(Op::GetDIBits, 0)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.gdi.GetDIBits(lock, dc, bitmap, start, lines, bits, header, usage);
}

}  // namespace ruva::win32::sim
