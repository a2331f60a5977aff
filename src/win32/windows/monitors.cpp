#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

namespace {

// A function of a module found at run time, as its own type; through void(*)(), the type every
// function pointer may be cast by.
template <class Function>
Function find_function(::HMODULE module, const char *name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// Shcore.dll's two DPI calls, found once at run time: the DLL is not on every system the program
// starts on, and a missing one must answer as the seam says rather than stop the program loading.
struct Shcore {
  using GetProcessDpiAwarenessFn = ::HRESULT(WINAPI *)(::HANDLE, int *);
  using GetDpiForMonitorFn = ::HRESULT(WINAPI *)(::HMONITOR, int, ::UINT *, ::UINT *);

  DWORD missing = 0;  // ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND when a call is not there
  GetProcessDpiAwarenessFn get_process_dpi_awareness = nullptr;
  GetDpiForMonitorFn get_dpi_for_monitor = nullptr;

  static const Shcore &get() {
    static const Shcore shcore = [] {
      Shcore found;
      ::HMODULE module = ::LoadLibraryW(L"shcore.dll");
      if (!module) {
        found.missing = ERROR_MOD_NOT_FOUND;
        return found;
      }
      // The module stays loaded for the process's life: the pointers are kept.
      found.get_process_dpi_awareness = find_function<GetProcessDpiAwarenessFn>(module, "GetProcessDpiAwareness");
      found.get_dpi_for_monitor = find_function<GetDpiForMonitorFn>(module, "GetDpiForMonitor");
      if (!found.get_process_dpi_awareness || !found.get_dpi_for_monitor) found.missing = ERROR_PROC_NOT_FOUND;
      return found;
    }();
    return shcore;
  }

  // The failure a caller gets when the DLL or its calls are not there.
  HRESULT not_there() const {
    ::SetLastError(missing);
    return hresult_from_win32(missing);
  }
};

RECT seam_rect(const ::RECT &r) { return RECT{r.left, r.top, r.right, r.bottom}; }

}  // namespace

BOOL WindowsApi::EnumDisplayMonitors(HDC dc, const RECT *clip, const MonitorEnumProc &callback) {
  ::RECT system_clip;
  if (clip) system_clip = ::RECT{clip->left, clip->top, clip->right, clip->bottom};
  auto each = [](::HMONITOR monitor, ::HDC monitor_dc, ::LPRECT rect, ::LPARAM data) -> ::BOOL {
    const auto &call = *reinterpret_cast<const MonitorEnumProc *>(data);
    return call(seam_handle(monitor), seam_handle(monitor_dc), seam_rect(*rect));
  };
  return ::EnumDisplayMonitors(system_handle<::HDC>(dc), clip ? &system_clip : nullptr, each,
                               reinterpret_cast<::LPARAM>(&callback));
}

BOOL WindowsApi::GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW *info) {
  if (!info) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ::MONITORINFOEXW system{};
  // The caller's size goes through as given: the system decides which sizes it takes.
  system.cbSize = info->cbSize;
  if (!::GetMonitorInfoW(system_handle<::HMONITOR>(monitor), &system)) return FALSE;
  info->rcMonitor = seam_rect(system.rcMonitor);
  info->rcWork = seam_rect(system.rcWork);
  info->dwFlags = system.dwFlags;
  info->szDevice = info->cbSize >= sizeof(::MONITORINFOEXW) ? utf16(system.szDevice) : std::u16string();
  return TRUE;
}

BOOL WindowsApi::EnumDisplaySettingsW(const std::u16string &device_name, DWORD mode, DEVMODEW *devmode) {
  if (!devmode) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ::DEVMODEW system{};
  system.dmSize = devmode->dmSize <= sizeof(system) ? devmode->dmSize : sizeof(system);
  if (!::EnumDisplaySettingsW(device_name.empty() ? nullptr : wide(device_name), mode, &system)) return FALSE;
  devmode->dmPosition = POINT{system.dmPosition.x, system.dmPosition.y};
  devmode->dmPelsWidth = system.dmPelsWidth;
  devmode->dmPelsHeight = system.dmPelsHeight;
  devmode->dmBitsPerPel = system.dmBitsPerPel;
  devmode->dmDisplayFrequency = system.dmDisplayFrequency;
  return TRUE;
}

HMONITOR WindowsApi::MonitorFromPoint(POINT point, DWORD flags) {
  return seam_handle(::MonitorFromPoint(::POINT{point.x, point.y}, flags));
}

HRESULT WindowsApi::GetProcessDpiAwareness(HANDLE process, PROCESS_DPI_AWARENESS *awareness) {
  const Shcore &shcore = Shcore::get();
  if (shcore.missing) return shcore.not_there();
  if (!awareness) return shcore.get_process_dpi_awareness(system_handle<::HANDLE>(process), nullptr);
  int value = PROCESS_DPI_UNAWARE;
  const ::HRESULT hr = shcore.get_process_dpi_awareness(system_handle<::HANDLE>(process), &value);
  if (SUCCEEDED(hr)) *awareness = static_cast<PROCESS_DPI_AWARENESS>(value);
  return hr;
}

HRESULT WindowsApi::GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT *dpi_x, UINT *dpi_y) {
  const Shcore &shcore = Shcore::get();
  if (shcore.missing) return shcore.not_there();
  return shcore.get_dpi_for_monitor(system_handle<::HMONITOR>(monitor), type, dpi_x, dpi_y);
}

}  // namespace ruva::win32::windows
