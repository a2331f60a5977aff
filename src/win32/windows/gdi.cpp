#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

HDC WindowsApi::CreateDCW(const std::u16string &driver,
                          const std::u16string &device) {
  return not_yet<HDC>();
}

int WindowsApi::GetDeviceCaps(HDC dc, int index) { return not_yet<int>(); }

HWND WindowsApi::GetDesktopWindow() { return not_yet<HWND>(); }

HDC WindowsApi::GetWindowDC(HWND window) { return not_yet<HDC>(); }

int WindowsApi::ReleaseDC(HWND window, HDC dc) { return not_yet<int>(); }

HDC WindowsApi::CreateCompatibleDC(HDC dc) { return not_yet<HDC>(); }

BOOL WindowsApi::DeleteDC(HDC dc) { return not_yet<BOOL>(); }

HBITMAP WindowsApi::CreateCompatibleBitmap(HDC dc, int width, int height) {
  return not_yet<HBITMAP>();
}

HGDIOBJ WindowsApi::SelectObject(HDC dc, HGDIOBJ object) {
  return not_yet<HGDIOBJ>();
}

BOOL WindowsApi::DeleteObject(HGDIOBJ object) { return not_yet<BOOL>(); }

BOOL WindowsApi::BitBlt(HDC destination, int x, int y, int width, int height,
                        HDC source, int source_x, int source_y, DWORD rop) {
  return not_yet<BOOL>();
}

int WindowsApi::GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines,
                          std::span<std::uint8_t> bits,
                          BITMAPINFOHEADER *header, UINT usage) {
  return not_yet<int>();
}

} // namespace ruva::win32::windows
