#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

BOOL WindowsApi::EnumDisplayMonitors(HDC dc, const RECT *clip,
                                     const MonitorEnumProc &callback) {
  return not_yet<BOOL>();
}

BOOL WindowsApi::GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW *info) {
  return not_yet<BOOL>();
}

BOOL WindowsApi::EnumDisplaySettingsW(const std::u16string &device_name,
                                      DWORD mode, DEVMODEW *devmode) {
  return not_yet<BOOL>();
}

HMONITOR WindowsApi::MonitorFromPoint(POINT point, DWORD flags) {
  return not_yet<HMONITOR>();
}

HRESULT WindowsApi::GetProcessDpiAwareness(HANDLE process,
                                           PROCESS_DPI_AWARENESS *awareness) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type,
                                     UINT *dpi_x, UINT *dpi_y) {
  return not_yet<HRESULT>();
}

} // namespace ruva::win32::windows
