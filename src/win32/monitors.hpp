#pragma once
// Displays: the monitors of the virtual desktop, their current modes and their DPI. The two DPI
// calls live in Shcore.dll, which Windows loads at run time; when the module or the function is
// not there they answer HRESULT_FROM_WIN32 of ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND (and
// set that last error), so callers can take their fallback.
#include <cstdint>
#include <functional>
#include <string>

#include "win32/types.hpp"

namespace ruva::win32 {

using HMONITOR = std::uintptr_t;  // 0 is no monitor
using HDC = std::uintptr_t;       // 0 is no device context

inline constexpr DWORD kERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD kERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD kERROR_INVALID_MONITOR_HANDLE = 1461;
inline constexpr HRESULT kE_INVALIDARG = static_cast<HRESULT>(0x80070057);

// HRESULT_FROM_WIN32: a Win32 error code as an HRESULT of the Win32 facility.
constexpr HRESULT hresult_from_win32(DWORD code) {
  return code == 0 || static_cast<HRESULT>(code) < 0 ? static_cast<HRESULT>(code)
                                                     : static_cast<HRESULT>((code & 0xFFFF) | 0x80070000u);
}

inline constexpr DWORD kMONITORINFOF_PRIMARY = 0x1;
inline constexpr DWORD kMonitorInfoExSize = 104;  // sizeof(MONITORINFOEXW)

struct MONITORINFOEXW {
  DWORD cbSize = 0;  // kMonitorInfoExSize, or the call fails with ERROR_INVALID_PARAMETER
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags = 0;
  std::u16string szDevice;  // "\\.\DISPLAY1"; at most 31 units on Windows
};

inline constexpr DWORD kENUM_CURRENT_SETTINGS = 0xFFFFFFFF;
inline constexpr std::uint16_t kDevModeSize = 220;  // sizeof(DEVMODEW)

// The fields of DEVMODEW a display mode is read by.
struct DEVMODEW {
  std::uint16_t dmSize = 0;  // kDevModeSize
  POINT dmPosition;
  DWORD dmPelsWidth = 0;
  DWORD dmPelsHeight = 0;
  DWORD dmBitsPerPel = 0;
  DWORD dmDisplayFrequency = 0;
};

inline constexpr DWORD kMONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD kMONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD kMONITOR_DEFAULTTONEAREST = 2;

enum PROCESS_DPI_AWARENESS : int {
  PROCESS_DPI_UNAWARE = 0,
  PROCESS_SYSTEM_DPI_AWARE = 1,
  PROCESS_PER_MONITOR_DPI_AWARE = 2,
};

enum MONITOR_DPI_TYPE : int {
  MDT_EFFECTIVE_DPI = 0,
  MDT_ANGULAR_DPI = 1,
  MDT_RAW_DPI = 2,
};

// EnumDisplayMonitors calls it once per monitor; FALSE stops the enumeration.
using MonitorEnumProc = std::function<BOOL(HMONITOR monitor, HDC dc, const RECT& rect)>;

class Monitors {
 public:
  virtual ~Monitors() = default;

  // Every monitor that intersects `clip` (all of them without one), in the system's order.
  virtual BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, const MonitorEnumProc& callback) = 0;
  virtual BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW* info) = 0;
  // `mode` ENUM_CURRENT_SETTINGS reads the device's current mode; `devmode->dmSize` must be set.
  virtual BOOL EnumDisplaySettingsW(const std::u16string& device_name, DWORD mode, DEVMODEW* devmode) = 0;
  // The monitor that holds the point; with MONITOR_DEFAULTTONULL 0 when none does.
  virtual HMONITOR MonitorFromPoint(POINT point, DWORD flags) = 0;

  // Shcore.dll. `process` 0 is the current process.
  virtual HRESULT GetProcessDpiAwareness(HANDLE process, PROCESS_DPI_AWARENESS* awareness) = 0;
  virtual HRESULT GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpi_x, UINT* dpi_y) = 0;
};

Monitors& monitors();

}  // namespace ruva::win32
