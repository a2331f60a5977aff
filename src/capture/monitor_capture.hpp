#pragma once
// Monitor capture: lists the monitors with their geometry and scale, captures each through GDI
// on a thread of its own, encodes each image as PNG and answers the records in monitor order.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/captured_screen.hpp"
#include "util/result.hpp"
#include "win32/monitors.hpp"

namespace ruva::capture {

inline constexpr const char* kNoDisplayFound = "No display was found.";
inline constexpr const char* kCaptureThreadCrashed = "Screen capture thread crashed.";
inline constexpr const char* kMonitorNotFound = "Not found monitor";
inline constexpr const char* kRgbaDataFailed = "Get RGBA data failed";
inline constexpr const char* kRgbaFromRawFailed = "RgbaImage::from_raw failed";
// {} is the monitor's device name, "\\.\DISPLAY1".
inline constexpr const char* kDisplaySettingsUnreadable = "The display settings of {} could not be read.";

// One display as listed before the capture; positions and sizes in physical pixels.
struct MonitorInfo {
  std::uint32_t id = 0;  // the low 32 bits of the HMONITOR
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  double scale_factor = 1.0;  // computed in single precision
};

// The failure of one capture step: a text shown as it is, or an HRESULT.
struct CaptureError {
  struct WindowsError {
    win32::HRESULT hr;
  };
  std::variant<std::string, WindowsError> error;

  // The thread's last error as HRESULT_FROM_WIN32 of it.
  static CaptureError last_error();
  // The system's message for the HRESULT and the HRESULT in parentheses, or the HRESULT alone.
  std::string display() const;
};

// Every monitor, captured; the first failure's text otherwise. Blocks until every capture
// thread has ended.
util::Result<std::vector<core::CapturedScreen>> capture_all_monitors();
// The records of `handles`, in their order; stops at the first failure.
util::Result<std::vector<MonitorInfo>> list_monitors(const std::vector<win32::HMONITOR>& handles);
// The monitor's effective DPI / 96 when Shcore answers for a DPI-aware process, else the
// monitor's DESKTOPHORZRES / HORZRES; only that fallback's own monitor query can fail.
util::Result<float> monitor_scale_factor(win32::HMONITOR monitor);
// One monitor, copied from the screen and encoded as PNG.
util::Result<core::CapturedScreen> capture_monitor_bitblt(const MonitorInfo& info);

}  // namespace ruva::capture
