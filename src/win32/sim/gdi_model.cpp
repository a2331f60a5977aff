/*
 * Simulates the path of a screen capture: a window DC stands for the screen, a bitmap is selected
 * into a memory DC, BitBlt copies screen pixels into that bitmap, and GetDIBits reads them out.
 * DCs and bitmaps live in two maps keyed by handle, and the kind of a DC decides which calls
 * accept it. A bitmap and the memory DC holding it refer to each other, and selecting, deleting a
 * DC and deleting a bitmap depend on the two staying in step. Display DCs serve only to report a
 * monitor's measurements.
 */
#include "win32/sim/gdi_model.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "win32/sim/threads_model.hpp"

namespace ruva::win32::sim {

namespace {
template <class T>
T fail(DWORD code, T value = T{}) {
  ThreadsModel::set_last_error(code);
  return value;
}
}  // namespace

// DCs and bitmaps draw their handles from the same counter, so a DC and a bitmap never share a
// value.
HDC GdiModel::new_dc(Dc dc) {
  HDC handle = next_handle_;
  next_handle_ += 4;
  dcs_.emplace(handle, std::move(dc));
  return handle;
}

HDC GdiModel::CreateDCW(const DesktopLock& lock, const std::u16string& driver, const std::u16string& device) {
  const std::u16string& name = device.empty() ? driver : device;
  if (!monitors_.find_device(lock, name)) return fail<HDC>(kERROR_INVALID_PARAMETER);
  return new_dc(Dc{DcKind::Display, 0, name});
}

int GdiModel::GetDeviceCaps(const DesktopLock& lock, HDC dc, int index) const {
  auto it = dcs_.find(dc);
  if (it == dcs_.end() || it->second.kind != DcKind::Display) return 0;
  // The monitor is looked up again on each query, so a display DC whose monitor can no longer be
  // found answers 0.
  const auto* monitor = monitors_.find_device(lock, it->second.device);
  if (!monitor) return 0;
  const auto& spec = monitor->spec;
  switch (index) {
    case kDESKTOPHORZRES: return spec.desktop_horzres ? spec.desktop_horzres : static_cast<int>(spec.width);
    // A nonzero value in the spec overrides the computed one. Otherwise the width is scaled down
    // to 96 DPI: 3840 pixels at 192 DPI give 1920, and the division drops any fraction, so 2560 at
    // 144 DPI gives 1706.
    case kHORZRES: return spec.horzres ? spec.horzres : static_cast<int>(spec.width * 96 / spec.dpi);
    case kDESKTOPVERTRES: return static_cast<int>(spec.height);
    case kVERTRES: return static_cast<int>(spec.height * 96 / spec.dpi);
    // Fixed whatever the monitor's DPI, so the scale shows only in the ratio of the desktop
    // resolution to the scaled one.
    case kLOGPIXELSX: return 96;
    default: return 0;
  }
}

HDC GdiModel::GetWindowDC(const DesktopLock&, HWND window) {
  if (window != kDesktopWindow && window != 0) return fail<HDC>(kERROR_INVALID_WINDOW_HANDLE);
  return new_dc(Dc{DcKind::Window, kDesktopWindow, {}});
}

int GdiModel::ReleaseDC(const DesktopLock&, HWND, HDC dc) {
  auto it = dcs_.find(dc);
  // Only DCs from GetWindowDC are released here; the others go through DeleteDC, which in turn
  // refuses window DCs.
  if (it == dcs_.end() || it->second.kind != DcKind::Window) return 0;
  dcs_.erase(it);
  return 1;
}

HDC GdiModel::CreateCompatibleDC(const DesktopLock&, HDC dc) {
  if (dc != 0 && !dcs_.contains(dc)) return fail<HDC>(kERROR_INVALID_HANDLE);
  return new_dc(Dc{DcKind::Memory, 0, {}, kStockBitmap});
}

BOOL GdiModel::DeleteDC(const DesktopLock&, HDC dc) {
  auto it = dcs_.find(dc);
  if (it == dcs_.end() || it->second.kind == DcKind::Window) return fail<BOOL>(kERROR_INVALID_HANDLE);
  // Frees the bitmap still selected in this DC; without this its mark would name a dead DC and
  // DeleteObject would refuse it from then on. The stock bitmap is not in the map and needs no
  // mark.
  if (auto b = bitmaps_.find(it->second.bitmap); b != bitmaps_.end()) b->second.selected_in = 0;
  dcs_.erase(it);
  return kTRUE;
}

HBITMAP GdiModel::CreateCompatibleBitmap(const DesktopLock&, HDC dc, int width, int height) {
  if (!dcs_.contains(dc)) return fail<HBITMAP>(kERROR_INVALID_HANDLE);
  if (width <= 0 || height <= 0) return fail<HBITMAP>(kERROR_INVALID_PARAMETER);
  HBITMAP handle = next_handle_;
  next_handle_ += 4;
  Bitmap bitmap;
  bitmap.width = static_cast<std::uint32_t>(width);
  bitmap.height = static_cast<std::uint32_t>(height);
  // Zeroed by the system as it is mapped, nothing is written twice; a screen-sized bitmap in huge
  // pages, as a system keeps its surfaces, rather than thousands of first-touch faults.
  bitmap.pixels = util::allocate_large_block(std::size_t{bitmap.width} * bitmap.height * 4);
  if (!bitmap.pixels) return fail<HBITMAP>(8);  // ERROR_NOT_ENOUGH_MEMORY
  bitmaps_.emplace(handle, std::move(bitmap));
  return handle;
}

HGDIOBJ GdiModel::SelectObject(const DesktopLock&, HDC dc, HGDIOBJ object) {
  auto it = dcs_.find(dc);
  if (it == dcs_.end() || it->second.kind != DcKind::Memory) return fail<HGDIOBJ>(kERROR_INVALID_HANDLE);
  if (object != kStockBitmap) {
    auto b = bitmaps_.find(object);
    if (b == bitmaps_.end()) return fail<HGDIOBJ>(kERROR_INVALID_HANDLE);
    // A bitmap can be in one DC at a time. The checks come before the exchange, so a refused call
    // leaves the DC's selection unchanged.
    if (b->second.selected_in != 0 && b->second.selected_in != dc) return fail<HGDIOBJ>(kERROR_INVALID_PARAMETER);
    b->second.selected_in = dc;
  }
  HGDIOBJ previous = std::exchange(it->second.bitmap, object);
  // Selecting the bitmap that is already selected must keep its mark, hence the comparison with
  // the previous one.
  if (auto old = bitmaps_.find(previous); old != bitmaps_.end() && previous != object) old->second.selected_in = 0;
  return previous;
}

BOOL GdiModel::DeleteObject(const DesktopLock&, HGDIOBJ object) {
  if (object == kStockBitmap) return kTRUE;  // stock objects are never deleted
  auto b = bitmaps_.find(object);
  if (b == bitmaps_.end()) return kFALSE;
  // Windows refuses to delete an object still selected into a device context.
  if (b->second.selected_in != 0) return kFALSE;
  bitmaps_.erase(b);
  return kTRUE;
}

BOOL GdiModel::BitBlt(const DesktopLock& lock, HDC destination, int x, int y, int width, int height, HDC source,
                      int source_x, int source_y, DWORD rop) {
  auto dst = dcs_.find(destination);
  auto src = dcs_.find(source);
  if (dst == dcs_.end() || src == dcs_.end()) return fail<BOOL>(kERROR_INVALID_HANDLE);
  // The one copy supported is a plain SRCCOPY from a window DC to a memory DC.
  if (rop != kSRCCOPY || src->second.kind != DcKind::Window || dst->second.kind != DcKind::Memory)
    return fail<BOOL>(kERROR_INVALID_PARAMETER);
  auto b = bitmaps_.find(dst->second.bitmap);
  if (b == bitmaps_.end()) return kTRUE;  // onto the 1 × 1 stock bitmap: nothing to see
  Bitmap& bitmap = b->second;
  // Clip the destination rectangle to the bitmap and move the source along.
  std::int64_t left = x, top = y, right = std::int64_t{x} + width, bottom = std::int64_t{y} + height;
  // The edges are 64-bit so that x + width cannot overflow. With x = -10, width = 100 and a bitmap
  // 64 wide, left goes from -10 to 0 and right from 90 to 64.
  left = std::max<std::int64_t>(left, 0);
  top = std::max<std::int64_t>(top, 0);
  right = std::min<std::int64_t>(right, bitmap.width);
  bottom = std::min<std::int64_t>(bottom, bitmap.height);
  // A rectangle wholly outside the bitmap, or one with no positive size, copies nothing and still
  // succeeds.
  if (left >= right || top >= bottom) return kTRUE;
  const std::size_t stride = std::size_t{bitmap.width} * 4;
  // The source moves by as much as was clipped at the left and top: with x = -10 clipped to 0, a
  // source_x of 50 becomes 60.
  monitors_.copy_screen(lock, static_cast<std::int32_t>(source_x + (left - x)),
                        static_cast<std::int32_t>(source_y + (top - y)), static_cast<std::uint32_t>(right - left),
                        static_cast<std::uint32_t>(bottom - top),
                        bitmap.pixels.get() + static_cast<std::size_t>(top) * stride + static_cast<std::size_t>(left) * 4,
                        stride);
  return kTRUE;
}

int GdiModel::GetDIBits(const DesktopLock&, HDC dc, HBITMAP bitmap, UINT start, UINT lines,
                        std::span<std::uint8_t> bits, BITMAPINFOHEADER* header, UINT usage) const {
  if (!dcs_.contains(dc)) return fail<int>(kERROR_INVALID_HANDLE);
  auto b = bitmaps_.find(bitmap);
  if (b == bitmaps_.end()) return fail<int>(kERROR_INVALID_HANDLE);
  const Bitmap& bm = b->second;
  if (bits.empty()) {
    // No buffer: nothing is copied. With a zero bit count the header is filled with the
    // bitmap's own size and format, as Windows does for a NULL lpvBits.
    if (!header || header->biSize < 40) return fail<int>(kERROR_INVALID_PARAMETER);
    if (header->biBitCount == 0) {
      header->biWidth = static_cast<std::int32_t>(bm.width);
      header->biHeight = static_cast<std::int32_t>(bm.height);
      header->biPlanes = 1;
      header->biBitCount = 32;
      header->biCompression = kBI_RGB;
      header->biSizeImage = bm.width * bm.height * 4;
    }
    return 1;
  }
  if (!header || header->biSize != 40 || header->biBitCount != 32 || header->biCompression != kBI_RGB ||
      header->biPlanes != 1 || usage != kDIB_RGB_COLORS || header->biWidth != static_cast<std::int32_t>(bm.width))
    return fail<int>(kERROR_INVALID_PARAMETER);
  // A start beyond the last row yields zero rows without setting an error.
  if (start >= bm.height) return 0;
  const UINT rows = std::min<UINT>(lines, bm.height - start);
  const std::size_t stride = std::size_t{bm.width} * 4;
  if (bits.size() < rows * stride) return fail<int>(kERROR_INVALID_PARAMETER);
  // Only the sign of biHeight matters here; its size is not compared with the bitmap's height.
  const bool top_down = header->biHeight < 0;
  for (UINT i = 0; i < rows; ++i) {
    // DIB row `start + i`: counted from the top for a top-down DIB, else from the bottom.
    const UINT dib_row = start + i;
    // Bitmaps are stored top-down, so a bottom-up request is mirrored: with height 100, DIB row 0
    // is bitmap row 99.
    const UINT bitmap_row = top_down ? dib_row : bm.height - 1 - dib_row;
    std::memcpy(bits.data() + i * stride, bm.pixels.get() + bitmap_row * stride, stride);
  }
  return static_cast<int>(rows);
}

}  // namespace ruva::win32::sim
