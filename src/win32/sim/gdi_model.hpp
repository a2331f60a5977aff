#pragma once
// GDI objects of the simulated desktop: device contexts (the desktop window's, memory ones and
// display ones), bitmaps with their pixels, and the copies between them and the screen. Every
// object handed out and not freed counts as live, as Windows counts a process's GDI objects.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "util/large_block.hpp"
#include "win32/gdi.hpp"
#include "win32/sim/desktop_lock.hpp"
#include "win32/sim/monitors_model.hpp"

namespace ruva::win32::sim {

class GdiModel {
 public:
  explicit GdiModel(MonitorsModel& monitors) : monitors_(monitors) {}

  static constexpr HWND kDesktopWindow = 0x10010;

  // DCs and bitmaps handed out and not deleted or released.
  std::size_t live_objects(const DesktopLock&) const { return dcs_.size() + bitmaps_.size(); }

  HDC CreateDCW(const DesktopLock&, const std::u16string& driver, const std::u16string& device);
  int GetDeviceCaps(const DesktopLock&, HDC dc, int index) const;
  HDC GetWindowDC(const DesktopLock&, HWND window);
  int ReleaseDC(const DesktopLock&, HWND window, HDC dc);
  HDC CreateCompatibleDC(const DesktopLock&, HDC dc);
  BOOL DeleteDC(const DesktopLock&, HDC dc);
  HBITMAP CreateCompatibleBitmap(const DesktopLock&, HDC dc, int width, int height);
  HGDIOBJ SelectObject(const DesktopLock&, HDC dc, HGDIOBJ object);
  BOOL DeleteObject(const DesktopLock&, HGDIOBJ object);
  BOOL BitBlt(const DesktopLock&, HDC destination, int x, int y, int width, int height, HDC source, int source_x,
              int source_y, DWORD rop);
  int GetDIBits(const DesktopLock&, HDC dc, HBITMAP bitmap, UINT start, UINT lines, std::span<std::uint8_t> bits,
                BITMAPINFOHEADER* header, UINT usage) const;

 private:
  enum class DcKind { Window, Memory, Display };
  struct Dc {
    DcKind kind;
    HWND window = 0;
    std::u16string device;
    HGDIOBJ bitmap = 0;  // a memory DC's selected bitmap (the stock one at first)
  };
  struct Bitmap {
    std::uint32_t width = 0, height = 0;
    util::LargeBlock pixels;  // BGRA rows, top-down; zeroed when made
    HDC selected_in = 0;
  };
  static constexpr HGDIOBJ kStockBitmap = 0x0188000F;  // the 1 × 1 bitmap a new memory DC holds

  HDC new_dc(Dc dc);

  MonitorsModel& monitors_;
  std::map<HDC, Dc> dcs_;
  std::map<HBITMAP, Bitmap> bitmaps_;
  std::uintptr_t next_handle_ = 0x01010000;
};

}  // namespace ruva::win32::sim
