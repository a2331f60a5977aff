/*
 * Places monitors on one virtual desktop and answers display, DPI and screen-copy queries from
 * them. All monitors share a single framebuffer in virtual-desktop coordinates, which cover()
 * enlarges whenever a monitor is added or changes mode. Painting writes to that buffer wherever it
 * reaches, but copying shows only the parts that lie on a current monitor. The primary monitor is
 * not stored: it is whichever one sits at (0, 0). Failing BOOL queries set the thread's last
 * error.
 */
#include "win32/sim/monitors_model.hpp"

#include <algorithm>
#include <cstring>

#include "util/panic.hpp"
#include "win32/sim/threads_model.hpp"

namespace ruva::win32::sim {

namespace {

// The right and bottom edges are exclusive: a monitor at x 0 with width 1920 holds 1919 but not
// 1920. The sums are 64-bit so that they cannot overflow.
bool contains(const MonitorSpec& m, std::int64_t x, std::int64_t y) {
  return x >= m.x && y >= m.y && x < std::int64_t{m.x} + m.width && y < std::int64_t{m.y} + m.height;
}

std::u16string display_name(unsigned n) {
  std::u16string name = u"\\\\.\\DISPLAY";
  for (char c : std::to_string(n)) name.push_back(static_cast<char16_t>(c));
  return name;
}

BOOL fail_with(DWORD code) {
  ThreadsModel::set_last_error(code);
  return kFALSE;
}

}  // namespace

HMONITOR MonitorsModel::add(const DesktopLock&, MonitorSpec spec) {
  if (spec.width == 0 || spec.height == 0 || spec.dpi == 0) util::panic("a monitor needs a size and a DPI");
  // Handle 0 means "no monitor", so it is never stored. Automatic handles go up by 2 and step over
  // those that a spec chose itself.
  if (spec.handle == 0) {
    while (find_handle(next_handle_)) next_handle_ += 2;
    spec.handle = next_handle_;
    next_handle_ += 2;
  } else if (find_handle(spec.handle)) {
    util::panic("two monitors cannot share one handle");
  }
  // Counts monitors with a name of their own too and never goes down: after three additions and a
  // removal, the next default name ends in 4.
  ++devices_named_;
  if (spec.device_name.empty()) spec.device_name = display_name(devices_named_);
  // copy_screen reads the framebuffer without a bounds check, so a monitor's whole area must be
  // covered before it is listed.
  cover(spec.x, spec.y, spec.width, spec.height);
  monitors_.push_back(Monitor{spec});
  return spec.handle;
}

// The result points into monitors_, so a later add or remove can invalidate it.
const MonitorsModel::Monitor* MonitorsModel::find_handle(HMONITOR monitor) const {
  for (const auto& m : monitors_)
    if (m.spec.handle == monitor) return &m;
  return nullptr;
}

// The framebuffer keeps its size and pixels; the area turns black because copy_screen visits only
// listed monitors. An unknown handle changes nothing.
void MonitorsModel::remove(const DesktopLock&, HMONITOR monitor) {
  std::erase_if(monitors_, [&](const Monitor& m) { return m.spec.handle == monitor; });
}

void MonitorsModel::set_mode(const DesktopLock&, HMONITOR monitor, std::uint32_t width, std::uint32_t height) {
  for (auto& m : monitors_)
    if (m.spec.handle == monitor) {
      m.spec.width = width;
      m.spec.height = height;
      // A larger mode may reach past the framebuffer; a smaller one leaves it as it is.
      cover(m.spec.x, m.spec.y, width, height);
      return;
    }
  util::panic("no monitor has that handle");
}

// The new framebuffer is the bounding box of the old one and the rectangle, and it never shrinks.
// With 1920×1080 at (0, 0), adding 1280×1024 at (-1280, 0) gives left -1280, width 3200 and height
// 1080.
void MonitorsModel::cover(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  const std::int64_t right = std::int64_t{x} + width, bottom = std::int64_t{y} + height;
  if (fb_width_ != 0 && x >= fb_left_ && y >= fb_top_ && right <= fb_left_ + fb_width_ &&
      bottom <= fb_top_ + fb_height_)
    return;
  // While the width is 0 there is no framebuffer yet, and its origin (0, 0) must not count: a
  // first monitor at x 100 would otherwise stretch the buffer back to 0.
  const std::int64_t left = fb_width_ ? std::min<std::int64_t>(fb_left_, x) : x;
  const std::int64_t top = fb_width_ ? std::min<std::int64_t>(fb_top_, y) : y;
  const std::int64_t new_right = fb_width_ ? std::max<std::int64_t>(fb_left_ + fb_width_, right) : right;
  const std::int64_t new_bottom = fb_width_ ? std::max<std::int64_t>(fb_top_ + fb_height_, bottom) : bottom;
  const auto w = static_cast<std::uint32_t>(new_right - left), h = static_cast<std::uint32_t>(new_bottom - top);
  std::vector<std::uint8_t> grown(std::size_t{w} * h * 4, 0);
  // Copied row by row because the row length changes. In the example above, old column 0 moves to
  // column 1280. Pixels not copied stay zero, which is black with alpha 0.
  for (std::uint32_t row = 0; row < fb_height_; ++row)
    std::memcpy(grown.data() + ((fb_top_ - top + row) * w + (fb_left_ - left)) * 4,
                fb_.data() + std::size_t{row} * fb_width_ * 4, std::size_t{fb_width_} * 4);
  // The old bounds are replaced only now, since the copy above still needs them.
  fb_ = std::move(grown);
  fb_left_ = left;
  fb_top_ = top;
  fb_width_ = w;
  fb_height_ = h;
}

void MonitorsModel::paint(const DesktopLock&, std::int32_t x, std::int32_t y, std::uint32_t width,
                          std::uint32_t height, std::span<const std::uint8_t> bgra) {
  if (bgra.size() != std::size_t{width} * height * 4) util::panic("a painted area needs width × height × 4 bytes");
  for (std::uint32_t row = 0; row < height; ++row)
    for (std::uint32_t col = 0; col < width; ++col) {
      // Turns desktop coordinates into framebuffer ones: with fb_left_ at -1280, x -1280 becomes
      // column 0.
      const std::int64_t fx = std::int64_t{x} + col - fb_left_, fy = std::int64_t{y} + row - fb_top_;
      if (fx < 0 || fy < 0 || fx >= fb_width_ || fy >= fb_height_) continue;  // off the desktop
      std::memcpy(fb_.data() + (fy * fb_width_ + fx) * 4, bgra.data() + (std::size_t{row} * width + col) * 4, 4);
    }
}

void MonitorsModel::fill(const DesktopLock& lock, std::int32_t x, std::int32_t y, std::uint32_t width,
                         std::uint32_t height, Bgra color) {
  // Goes through paint so that a fill is clipped the same way.
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = color.b;
    pixels[i + 1] = color.g;
    pixels[i + 2] = color.r;
    pixels[i + 3] = color.a;
  }
  paint(lock, x, y, width, height, pixels);
}

void MonitorsModel::copy_screen(const DesktopLock&, std::int32_t x, std::int32_t y, std::uint32_t width,
                                std::uint32_t height, std::uint8_t* out, std::size_t out_stride) const {
  // Black first, unless one monitor covers the whole rectangle.
  const bool covered = std::ranges::any_of(monitors_, [&](const Monitor& m) {
    return x >= m.spec.x && y >= m.spec.y && std::int64_t{x} + width <= std::int64_t{m.spec.x} + m.spec.width &&
           std::int64_t{y} + height <= std::int64_t{m.spec.y} + m.spec.height;
  });
  // A rectangle spanning two monitors counts as uncovered even if they fill it together; it is
  // cleared, then overwritten below. Only width × 4 bytes of each row are touched, so stride
  // padding keeps its content.
  if (!covered)
    for (std::uint32_t row = 0; row < height; ++row) std::memset(out + row * out_stride, 0, std::size_t{width} * 4);
  for (const auto& m : monitors_) {
    // The part of the copied rectangle on this monitor.
    const std::int64_t left = std::max<std::int64_t>(x, m.spec.x);
    const std::int64_t top = std::max<std::int64_t>(y, m.spec.y);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + width, std::int64_t{m.spec.x} + m.spec.width);
    const std::int64_t bottom =
        std::min<std::int64_t>(std::int64_t{y} + height, std::int64_t{m.spec.y} + m.spec.height);
    if (left >= right || top >= bottom) continue;
    // Each monitor fills its own share of the output. For x -10 and width 20 over monitors that
    // meet at 0, the left one writes columns 0 to 9 and the right one starts at column 10.
    for (std::int64_t sy = top; sy < bottom; ++sy)
      std::memcpy(out + (sy - y) * out_stride + (left - x) * 4,
                  fb_.data() + ((sy - fb_top_) * fb_width_ + (left - fb_left_)) * 4,
                  static_cast<std::size_t>(right - left) * 4);
  }
}

Bgra MonitorsModel::pixel(const DesktopLock& lock, std::int32_t x, std::int32_t y) const {
  // Reading through copy_screen makes a painted spot without a monitor come back as zeros.
  std::uint8_t p[4];
  copy_screen(lock, x, y, 1, 1, p, 4);
  return Bgra{p[0], p[1], p[2], p[3]};
}

UINT MonitorsModel::system_dpi() const {
  // The primary monitor's, as Windows takes it when the user signs in.
  for (const auto& m : monitors_)
    if (m.spec.x == 0 && m.spec.y == 0) return m.spec.dpi;
  // With no monitor at the origin, the first one in the list stands in; with none at all, the
  // answer is 96.
  return monitors_.empty() ? 96 : monitors_.front().spec.dpi;
}

const MonitorsModel::Monitor* MonitorsModel::find(const DesktopLock&, HMONITOR monitor) const {
  return find_handle(monitor);
}

const MonitorsModel::Monitor* MonitorsModel::find_device(const DesktopLock&, const std::u16string& device_name) const {
  // The comparison is exact, including case.
  for (const auto& m : monitors_)
    if (m.spec.device_name == device_name) return &m;
  return nullptr;
}

std::vector<HMONITOR> MonitorsModel::handles(const DesktopLock&) const {
  std::vector<HMONITOR> all;
  for (const auto& m : monitors_) all.push_back(m.spec.handle);
  return all;
}

BOOL MonitorsModel::GetMonitorInfoW(const DesktopLock&, HMONITOR monitor, MONITORINFOEXW* info) const {
  // The caller must set cbSize beforehand; on failure the structure is left untouched.
  if (!info || info->cbSize != kMonitorInfoExSize) return fail_with(kERROR_INVALID_PARAMETER);
  const Monitor* m = find_handle(monitor);
  if (!m) return fail_with(kERROR_INVALID_MONITOR_HANDLE);
  const auto& s = m->spec;
  info->rcMonitor = RECT{s.x, s.y, s.x + static_cast<std::int32_t>(s.width), s.y + static_cast<std::int32_t>(s.height)};
  // No space is set aside for a taskbar, so the work area is the whole monitor.
  info->rcWork = info->rcMonitor;
  info->dwFlags = s.x == 0 && s.y == 0 ? kMONITORINFOF_PRIMARY : 0;
  info->szDevice = s.device_name;
  return kTRUE;
}

BOOL MonitorsModel::EnumDisplaySettingsW(const DesktopLock&, const std::u16string& device_name, DWORD mode,
                                         DEVMODEW* devmode) const {
  // The caller must set dmSize, and only the current mode can be asked for, not a list of modes.
  if (!devmode || devmode->dmSize != kDevModeSize || mode != kENUM_CURRENT_SETTINGS) return fail_with(kERROR_INVALID_PARAMETER);
  const Monitor* m = nullptr;
  for (const auto& candidate : monitors_)
    if (candidate.spec.device_name == device_name) m = &candidate;
  if (!m) return fail_with(kERROR_INVALID_PARAMETER);
  devmode->dmPosition = POINT{m->spec.x, m->spec.y};
  devmode->dmPelsWidth = m->spec.width;
  devmode->dmPelsHeight = m->spec.height;
  devmode->dmBitsPerPel = 32;
  devmode->dmDisplayFrequency = 60;
  return kTRUE;
}

HMONITOR MonitorsModel::MonitorFromPoint(const DesktopLock&, POINT point, DWORD flags) const {
  // A monitor that contains the point wins whatever the flags say; they matter only for a point
  // outside all of them.
  for (const auto& m : monitors_)
    if (contains(m.spec, point.x, point.y)) return m.spec.handle;
  if (flags == kMONITOR_DEFAULTTONULL || monitors_.empty()) return 0;
  if (flags == kMONITOR_DEFAULTTOPRIMARY) {
    for (const auto& m : monitors_)
      if (m.spec.x == 0 && m.spec.y == 0) return m.spec.handle;
    return monitors_.front().spec.handle;
  }
  // The nearest: the smallest distance to a monitor's rectangle.
  HMONITOR nearest = 0;
  // -1 means no candidate yet. The strict comparison below keeps the earlier monitor in a tie.
  std::int64_t best = -1;
  for (const auto& m : monitors_) {
    // Distance to the nearest coordinate inside [lo, hi). For 0 to 1920, -5 gives 5, 1919 gives 0
    // and 1920 gives 1, as the upper end is exclusive.
    auto gap = [](std::int64_t v, std::int64_t lo, std::int64_t hi) { return v < lo ? lo - v : v >= hi ? v - hi + 1 : 0; };
    const std::int64_t dx = gap(point.x, m.spec.x, std::int64_t{m.spec.x} + m.spec.width);
    const std::int64_t dy = gap(point.y, m.spec.y, std::int64_t{m.spec.y} + m.spec.height);
    // Squared distances sort the same way as real ones, so no root is needed.
    if (best < 0 || dx * dx + dy * dy < best) {
      best = dx * dx + dy * dy;
      nearest = m.spec.handle;
    }
  }
  return nearest;
}

HRESULT MonitorsModel::GetProcessDpiAwareness(const DesktopLock&, HANDLE, PROCESS_DPI_AWARENESS* awareness) const {
  // A missing module or function is reported before the pointer is checked, because a call that
  // cannot be found never sees its arguments.
  if (shcore_ == ShcoreState::ModuleMissing) {
    ThreadsModel::set_last_error(kERROR_MOD_NOT_FOUND);
    return hresult_from_win32(kERROR_MOD_NOT_FOUND);
  }
  if (shcore_ == ShcoreState::FunctionsMissing) {
    ThreadsModel::set_last_error(kERROR_PROC_NOT_FOUND);
    return hresult_from_win32(kERROR_PROC_NOT_FOUND);
  }
  if (!awareness) return kE_INVALIDARG;
  *awareness = awareness_;
  return kS_OK;
}

HRESULT MonitorsModel::GetDpiForMonitor(const DesktopLock& lock, HMONITOR monitor, MONITOR_DPI_TYPE, UINT* dpi_x,
                                        UINT* dpi_y) const {
  PROCESS_DPI_AWARENESS ignored;
  // Borrows the Shcore check so both calls fail alike; failing HRESULTs are negative. It needs a
  // real variable, since a null pointer would itself be an error.
  if (auto missing = GetProcessDpiAwareness(lock, 0, &ignored); missing < 0) return missing;
  const Monitor* m = find_handle(monitor);
  // Checked before the awareness, so an unknown handle fails even where the answer would be 96
  // anyway.
  if (!m || !dpi_x || !dpi_y) return kE_INVALIDARG;
  // Windows answers by the caller's awareness: 96 to an unaware process, the system DPI to a
  // system-aware one (both assume one DPI everywhere), the monitor's own only to a per-monitor one.
  const UINT dpi = awareness_ == PROCESS_DPI_UNAWARE        ? 96
                   : awareness_ == PROCESS_SYSTEM_DPI_AWARE ? system_dpi()
                                                            : m->spec.dpi;
  *dpi_x = dpi;
  *dpi_y = dpi;
  return kS_OK;
}

}  // namespace ruva::win32::sim
