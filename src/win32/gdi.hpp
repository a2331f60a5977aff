#pragma once
// GDI: device contexts, bitmaps and the copy of screen pixels into memory.
#include <cstdint>
#include <span>
#include <string>

#include "win32/monitors.hpp"
#include "win32/types.hpp"

namespace ruva::win32 {

using HBITMAP = std::uintptr_t;  // 0 is no bitmap
using HGDIOBJ = std::uintptr_t;

// GetDeviceCaps indexes.
inline constexpr int kHORZRES = 8;
inline constexpr int kVERTRES = 10;
inline constexpr int kLOGPIXELSX = 88;
inline constexpr int kDESKTOPVERTRES = 117;
inline constexpr int kDESKTOPHORZRES = 118;

inline constexpr DWORD kSRCCOPY = 0x00CC0020;
inline constexpr UINT kDIB_RGB_COLORS = 0;
inline constexpr DWORD kBI_RGB = 0;

struct BITMAPINFOHEADER {
  DWORD biSize = 0;  // 40
  std::int32_t biWidth = 0;
  std::int32_t biHeight = 0;  // negative: rows top-down
  std::uint16_t biPlanes = 0;
  std::uint16_t biBitCount = 0;
  DWORD biCompression = 0;
  DWORD biSizeImage = 0;
  std::int32_t biXPelsPerMeter = 0;
  std::int32_t biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};

class Gdi {
 public:
  virtual ~Gdi() = default;

  // A device context for a display device (`driver` and `device` its name), no output port and
  // no mode; 0 with the last error on failure. Freed with DeleteDC.
  virtual HDC CreateDCW(const std::u16string& driver, const std::u16string& device) = 0;
  virtual int GetDeviceCaps(HDC dc, int index) = 0;

  virtual HWND GetDesktopWindow() = 0;
  // The whole window's device context (the virtual desktop for the desktop window); ReleaseDC frees it.
  virtual HDC GetWindowDC(HWND window) = 0;
  virtual int ReleaseDC(HWND window, HDC dc) = 0;
  virtual HDC CreateCompatibleDC(HDC dc) = 0;
  virtual BOOL DeleteDC(HDC dc) = 0;
  virtual HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) = 0;
  // Answers the object it replaced; 0 on failure.
  virtual HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) = 0;
  virtual BOOL DeleteObject(HGDIOBJ object) = 0;
  virtual BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int source_x, int source_y,
                      DWORD rop) = 0;
  // Copies `lines` rows of `bitmap` from `start` into `bits` in the format `header` asks for;
  // answers the rows copied, 0 on failure.
  virtual int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, std::span<std::uint8_t> bits,
                        BITMAPINFOHEADER* header, UINT usage) = 0;
};

Gdi& gdi();

}  // namespace ruva::win32
