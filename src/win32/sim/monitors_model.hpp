#pragma once
// The displays of the simulated desktop: monitors with their handles, device names, positions,
// current modes and DPI; the process's DPI awareness and whether Shcore.dll is there; and one
// virtual-desktop framebuffer (BGRA, alpha bytes included) that scenarios paint and GDI reads.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "win32/monitors.hpp"
#include "win32/sim/desktop_lock.hpp"

namespace ruva::win32::sim {

struct MonitorSpec {
  HMONITOR handle = 0;         // 0: the next free one
  std::u16string device_name;  // empty: "\\.\DISPLAYn", n counting the monitors added so far
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  UINT dpi = 96;            // the effective DPI GetDpiForMonitor answers a per-monitor-aware process
  int horzres = 0;          // GetDeviceCaps HORZRES; 0: the width at 96 DPI (a DPI-unaware view)
  int desktop_horzres = 0;  // GetDeviceCaps DESKTOPHORZRES; 0: the width
};

// What the process finds of Shcore.dll.
enum class ShcoreState { Loaded, ModuleMissing, FunctionsMissing };

struct Bgra {
  std::uint8_t b = 0, g = 0, r = 0, a = 0;
};

class MonitorsModel {
 public:
  struct Monitor {
    MonitorSpec spec;
  };

  // ---- scenario ----
  HMONITOR add(const DesktopLock&, MonitorSpec spec);
  // The monitor is unplugged: its handle no longer answers, its area goes black.
  void remove(const DesktopLock&, HMONITOR monitor);
  // The user picks another resolution for the monitor.
  void set_mode(const DesktopLock&, HMONITOR monitor, std::uint32_t width, std::uint32_t height);
  void set_dpi_awareness(const DesktopLock&, PROCESS_DPI_AWARENESS awareness) { awareness_ = awareness; }
  void set_shcore(const DesktopLock&, ShcoreState state) { shcore_ = state; }
  // Paints `width` × `height` pixels (BGRA rows, top-down) at (x, y) of the virtual desktop.
  void paint(const DesktopLock&, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
             std::span<const std::uint8_t> bgra);
  void fill(const DesktopLock&, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height, Bgra color);
  // What a copy of the screen at (x, y) shows: black with alpha 0 where no monitor is.
  Bgra pixel(const DesktopLock&, std::int32_t x, std::int32_t y) const;
  // Copies `width` × `height` screen pixels from (x, y) into `out` (BGRA rows of `out_stride`
  // bytes); off every monitor black.
  void copy_screen(const DesktopLock&, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                   std::uint8_t* out, std::size_t out_stride) const;

  const Monitor* find(const DesktopLock&, HMONITOR monitor) const;
  const Monitor* find_device(const DesktopLock&, const std::u16string& device_name) const;
  std::vector<HMONITOR> handles(const DesktopLock&) const;

  // ---- calls ----
  BOOL GetMonitorInfoW(const DesktopLock&, HMONITOR monitor, MONITORINFOEXW* info) const;
  BOOL EnumDisplaySettingsW(const DesktopLock&, const std::u16string& device_name, DWORD mode,
                            DEVMODEW* devmode) const;
  HMONITOR MonitorFromPoint(const DesktopLock&, POINT point, DWORD flags) const;
  HRESULT GetProcessDpiAwareness(const DesktopLock&, HANDLE process, PROCESS_DPI_AWARENESS* awareness) const;
  HRESULT GetDpiForMonitor(const DesktopLock&, HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpi_x,
                           UINT* dpi_y) const;

 private:
  const Monitor* find_handle(HMONITOR monitor) const;
  // The DPI a system-aware process sees on every monitor.
  UINT system_dpi() const;
  // Grows the framebuffer to hold the rectangle, keeping what is painted.
  void cover(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);

  std::vector<Monitor> monitors_;
  HMONITOR next_handle_ = 0x10001;
  unsigned devices_named_ = 0;
  PROCESS_DPI_AWARENESS awareness_ = PROCESS_PER_MONITOR_DPI_AWARE;
  ShcoreState shcore_ = ShcoreState::Loaded;
  // The framebuffer: BGRA rows covering [left, left + width) × [top, top + height).
  std::int64_t fb_left_ = 0, fb_top_ = 0;
  std::uint32_t fb_width_ = 0, fb_height_ = 0;
  std::vector<std::uint8_t> fb_;
};

}  // namespace ruva::win32::sim
