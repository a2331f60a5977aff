#include "capture/monitor_capture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "capture/image/pixel_buffer.hpp"
#include "capture/image/screen_png.hpp"
#include "capture/screen_info.hpp"
#include "util/thread.hpp"
#include "util/utf.hpp"
#include "win32/gdi.hpp"
#include "win32/thread.hpp"

namespace ruva::capture {

namespace {

using win32::DWORD;

std::unexpected<std::string> failure(const CaptureError& error) { return util::fail(error.display()); }

std::unexpected<std::string> last_error_failure() { return failure(CaptureError::last_error()); }

// The monitor's MONITORINFOEXW; a failure is the last error's WindowsError.
util::Result<win32::MONITORINFOEXW> monitor_info(win32::HMONITOR monitor) {
  win32::MONITORINFOEXW info;
  info.cbSize = win32::kMonitorInfoExSize;
  if (!win32::monitors().GetMonitorInfoW(monitor, &info)) return last_error_failure();
  return info;
}

// The monitor's current display settings: position and mode size. EnumDisplaySettingsW sets no last
// error when it fails, so the last error then is an earlier call's (under Wine 0, "The operation
// completed successfully.") and is not reported.
util::Result<win32::DEVMODEW> monitor_display_settings(win32::HMONITOR monitor) {
  auto info = RUVA_TRY(monitor_info(monitor));
  win32::DEVMODEW mode;
  mode.dmSize = win32::kDevModeSize;
  if (!win32::monitors().EnumDisplaySettingsW(info.szDevice, win32::kENUM_CURRENT_SETTINGS, &mode))
    return util::fail(fmt::format(fmt::runtime(kDisplaySettingsUnreadable), util::utf16_to_utf8_lossy(info.szDevice)));
  return mode;
}

// The HRESULT as "0x80070005".
std::string hresult_digits(win32::HRESULT hr) { return fmt::format("0x{:08X}", static_cast<std::uint32_t>(hr)); }

// Steps 3 to 7 of one capture: the screen's pixels as GetDIBits delivers them (BGRA rows,
// top-down), or the failure; the caller frees the GDI objects whatever happens here. The BGRA to
// RGBA swap and the alpha rule are applied by the encoder row by row, which spares a pass over
// the whole screen.
util::Result<image::PixelBuffer> copy_screen_pixels(win32::HDC screen, win32::HDC memory, win32::HBITMAP bitmap,
                                                    std::int32_t left, std::int32_t top, std::uint32_t width,
                                                    std::uint32_t height) {
  auto& gdi = win32::gdi();
  if (!gdi.BitBlt(memory, 0, 0, static_cast<int>(width), static_cast<int>(height), screen, left, top, win32::kSRCCOPY))
    return last_error_failure();

  std::size_t size = 0;
  const bool fits = !__builtin_mul_overflow(std::size_t{width}, std::size_t{height}, &size) &&
                    !__builtin_mul_overflow(size, std::size_t{4}, &size);
  // Zero-filled where GetDIBits writes nothing: the rows it copies are not zeroed first, which
  // would cost a pass over the whole image.
  auto pixels = fits ? image::PixelBuffer::allocate(size) : image::PixelBuffer();

  win32::BITMAPINFOHEADER header;
  header.biSize = 40;
  header.biWidth = static_cast<std::int32_t>(width);
  header.biHeight = -static_cast<std::int32_t>(height);  // top-down rows
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = win32::kBI_RGB;
  header.biSizeImage = static_cast<DWORD>(size);
  const int rows = gdi.GetDIBits(memory, bitmap, 0, height, pixels.bytes(), &header, win32::kDIB_RGB_COLORS);
  if (rows == 0) return util::fail(kRgbaDataFailed);
  const std::size_t written = std::min(pixels.size(), static_cast<std::size_t>(rows) * width * 4);
  if (written < pixels.size()) std::memset(pixels.data() + written, 0, pixels.size() - written);

  if (!fits || size > pixels.size()) return util::fail(kRgbaFromRawFailed);
  return pixels;
}

}  // namespace

CaptureError CaptureError::last_error() {
  return CaptureError{WindowsError{win32::hresult_from_win32(win32::thread().GetLastError())}};
}

std::string CaptureError::display() const {
  if (const auto* text = std::get_if<std::string>(&error)) return *text;
  const win32::HRESULT hr = std::get<WindowsError>(error).hr;
  std::u16string message;
  const DWORD units =
      win32::thread().FormatMessageW(win32::kFORMAT_MESSAGE_FROM_SYSTEM | win32::kFORMAT_MESSAGE_IGNORE_INSERTS,
                                     static_cast<DWORD>(hr), win32::kLANG_NEUTRAL_SUBLANG_DEFAULT, message);
  if (units == 0) return hresult_digits(hr);
  message.resize(std::min<std::size_t>(units, message.size()));
  std::string text = util::utf16_to_utf8_lossy(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return hresult_digits(hr);
  return text + " (" + hresult_digits(hr) + ")";
}

util::Result<float> monitor_scale_factor(win32::HMONITOR monitor) {
  auto& displays = win32::monitors();
  // Shcore's answers only choose the way; none of its failures is reported.
  win32::PROCESS_DPI_AWARENESS awareness = win32::PROCESS_DPI_UNAWARE;
  if (displays.GetProcessDpiAwareness(0, &awareness) >= 0 && awareness != win32::PROCESS_DPI_UNAWARE) {
    win32::UINT dpi_x = 0, dpi_y = 0;
    if (displays.GetDpiForMonitor(monitor, win32::MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y) >= 0)
      return static_cast<float>(dpi_x) / 96.0f;
  }
  auto info = RUVA_TRY(monitor_info(monitor));
  auto& gdi = win32::gdi();
  const win32::HDC dc = gdi.CreateDCW(info.szDevice, info.szDevice);
  const float scale = static_cast<float>(gdi.GetDeviceCaps(dc, win32::kDESKTOPHORZRES)) /
                      static_cast<float>(gdi.GetDeviceCaps(dc, win32::kHORZRES));
  gdi.DeleteDC(dc);
  return scale;
}

util::Result<std::vector<MonitorInfo>> list_monitors(const std::vector<win32::HMONITOR>& handles) {
  std::vector<MonitorInfo> monitors;
  for (win32::HMONITOR handle : handles) {
    const auto mode = RUVA_TRY(monitor_display_settings(handle));
    const float scale = RUVA_TRY(monitor_scale_factor(handle));
    monitors.push_back(MonitorInfo{static_cast<std::uint32_t>(handle), mode.dmPosition.x, mode.dmPosition.y,
                                   mode.dmPelsWidth, mode.dmPelsHeight, static_cast<double>(scale)});
  }
  return monitors;
}

util::Result<core::CapturedScreen> capture_monitor_bitblt(const MonitorInfo& info) {
  const win32::POINT centre{static_cast<std::int32_t>(std::int64_t{info.x} + info.width / 2),
                            static_cast<std::int32_t>(std::int64_t{info.y} + info.height / 2)};
  const win32::HMONITOR monitor = win32::monitors().MonitorFromPoint(centre, win32::kMONITOR_DEFAULTTONULL);
  if (monitor == 0) return util::fail(kMonitorNotFound);
  const auto mode = RUVA_TRY(monitor_display_settings(monitor));
  const std::int32_t left = mode.dmPosition.x, top = mode.dmPosition.y;
  const std::uint32_t width = mode.dmPelsWidth, height = mode.dmPelsHeight;

  // The device contexts and the bitmap, freed on every way out (a panicking capture too), and
  // before the encoding, so the screen's copy in the bitmap is not held through it.
  struct ScreenCopy {
    win32::Gdi& gdi = win32::gdi();
    win32::HWND desktop = gdi.GetDesktopWindow();
    win32::HDC screen = gdi.GetWindowDC(desktop);
    win32::HDC memory = 0;
    win32::HBITMAP bitmap = 0;
    win32::HGDIOBJ replaced = 0;
    ~ScreenCopy() {
      // A bitmap still selected into a device context cannot be deleted: the DC's own goes back first.
      if (replaced != 0) gdi.SelectObject(memory, replaced);
      gdi.DeleteObject(bitmap);
      gdi.DeleteDC(memory);
      gdi.ReleaseDC(desktop, screen);
    }
  };
  auto pixels = [&] {
    ScreenCopy copy;
    copy.memory = copy.gdi.CreateCompatibleDC(copy.screen);
    copy.bitmap = copy.gdi.CreateCompatibleBitmap(copy.screen, static_cast<int>(width), static_cast<int>(height));
    copy.replaced = copy.gdi.SelectObject(copy.memory, copy.bitmap);
    return copy_screen_pixels(copy.screen, copy.memory, copy.bitmap, left, top, width, height);
  }();
  if (!pixels) return util::fail(std::move(pixels.error()));

  // For 32-bpp BI_RGB pixels the fourth byte is "not used": a screen copy may deliver 0 there (the
  // image would be fully transparent) or whatever was last drawn (an icon's soft edges), so it is
  // no alpha and every pixel is opaque.
  auto png = RUVA_TRY(image::encode_screen_png(pixels->bytes(), width, height, image::ScreenAlpha::Opaque));
  return core::CapturedScreen{
      std::to_string(info.id), std::move(png), info.scale_factor, info.x, info.y, width, height};
}

util::Result<std::vector<core::CapturedScreen>> capture_all_monitors() {
  std::vector<win32::HMONITOR> handles;
  const bool listed =
      win32::monitors().EnumDisplayMonitors(0, nullptr, [&](win32::HMONITOR monitor, win32::HDC, const win32::RECT&) {
        handles.push_back(monitor);
        return win32::kTRUE;
      });
  if (!listed) return last_error_failure();
  const auto monitors = RUVA_TRY(list_monitors(handles));

  // One slot per monitor, each written by its own thread only and read after the join.
  std::vector<std::optional<util::Result<core::CapturedScreen>>> results(monitors.size());
  std::vector<std::thread> threads;
  std::optional<std::string> start_failure;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    auto started =
        util::try_spawn_thread("", [&slot = results[i], info = monitors[i]] { slot = capture_monitor_bitblt(info); });
    if (!started) {
      start_failure = "Screen capture thread could not start: " + started.error();
      break;
    }
    threads.push_back(std::move(*started));
  }
  for (auto& thread : threads) thread.join();
  if (start_failure) return util::fail(*start_failure);

  std::vector<core::CapturedScreen> screens;
  for (auto& result : results) {
    if (!result) return util::fail(kCaptureThreadCrashed);  // the thread panicked
    if (!*result) return util::fail(std::move(result->error()));
    screens.push_back(std::move(**result));
  }
  if (screens.empty()) return util::fail(kNoDisplayFound);
  return screens;
}

// ---- the pages' geometry ----

std::vector<ScreenInfo> screen_info_list(const std::vector<core::CapturedScreen>& screens) {
  std::vector<ScreenInfo> list;
  for (const auto& s : screens) list.push_back(ScreenInfo{s.id, s.x, s.y, s.width, s.height, s.scale_factor});
  return list;
}

util::Json screen_info_json(const ScreenInfo& info) {
  util::Json object = util::Json::object();
  object["id"] = info.id;
  object["x"] = info.x;
  object["y"] = info.y;
  object["width"] = info.width;
  object["height"] = info.height;
  object["scaleFactor"] = std::isfinite(info.scale_factor) ? util::Json(info.scale_factor) : util::Json(nullptr);
  return object;
}

util::Json screen_info_list_json(const std::vector<ScreenInfo>& list) {
  util::Json array = util::Json::array();
  for (const auto& info : list) array.push_back(screen_info_json(info));
  return array;
}

}  // namespace ruva::capture
