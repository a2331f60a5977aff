#include <algorithm>
#include <cstdlib>

#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

namespace {
const wchar_t *name_or_null(const std::u16string &name) { return name.empty() ? nullptr : wide(name); }

// A BITMAPINFO with room for the largest colour table GetDIBits may write after the header.
struct BitmapInfo {
  ::BITMAPINFOHEADER header;
  ::RGBQUAD colors[256];
};

// The bytes `lines` rows of `header`'s format take from `start` in `bitmap`, rows the bitmap does
// not have left out; 0 when the bitmap cannot be read.
std::size_t bytes_needed(::HBITMAP bitmap, UINT start, UINT lines, const ::BITMAPINFOHEADER &header) {
  ::BITMAP described{};
  if (::GetObjectW(bitmap, sizeof(described), &described) == 0) return 0;
  const auto height = static_cast<UINT>(described.bmHeight);
  const UINT rows = start >= height ? 0 : std::min(lines, height - start);
  // DIB rows are padded to whole DWORDs.
  const std::size_t stride = (static_cast<std::size_t>(std::abs(header.biWidth)) * header.biBitCount + 31) / 32 * 4;
  return stride * rows;
}
}  // namespace

HDC WindowsApi::CreateDCW(const std::u16string &driver, const std::u16string &device) {
  return seam_handle(::CreateDCW(name_or_null(driver), name_or_null(device), nullptr, nullptr));
}

int WindowsApi::GetDeviceCaps(HDC dc, int index) { return ::GetDeviceCaps(system_handle<::HDC>(dc), index); }

HWND WindowsApi::GetDesktopWindow() { return seam_handle(::GetDesktopWindow()); }

HDC WindowsApi::GetWindowDC(HWND window) { return seam_handle(::GetWindowDC(system_handle<::HWND>(window))); }

int WindowsApi::ReleaseDC(HWND window, HDC dc) {
  return ::ReleaseDC(system_handle<::HWND>(window), system_handle<::HDC>(dc));
}

HDC WindowsApi::CreateCompatibleDC(HDC dc) { return seam_handle(::CreateCompatibleDC(system_handle<::HDC>(dc))); }

BOOL WindowsApi::DeleteDC(HDC dc) { return ::DeleteDC(system_handle<::HDC>(dc)); }

HBITMAP WindowsApi::CreateCompatibleBitmap(HDC dc, int width, int height) {
  return seam_handle(::CreateCompatibleBitmap(system_handle<::HDC>(dc), width, height));
}

HGDIOBJ WindowsApi::SelectObject(HDC dc, HGDIOBJ object) {
  return seam_handle(::SelectObject(system_handle<::HDC>(dc), system_handle<::HGDIOBJ>(object)));
}

BOOL WindowsApi::DeleteObject(HGDIOBJ object) { return ::DeleteObject(system_handle<::HGDIOBJ>(object)); }

BOOL WindowsApi::BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int source_x, int source_y,
                        DWORD rop) {
  return ::BitBlt(system_handle<::HDC>(destination), x, y, width, height, system_handle<::HDC>(source), source_x,
                  source_y, rop);
}

int WindowsApi::GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, std::span<std::uint8_t> bits,
                          BITMAPINFOHEADER *header, UINT usage) {
  if (!header) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BitmapInfo info{};
  info.header =
      ::BITMAPINFOHEADER{header->biSize,          header->biWidth,       header->biHeight,      header->biPlanes,
                         header->biBitCount,      header->biCompression, header->biSizeImage,   header->biXPelsPerMeter,
                         header->biYPelsPerMeter, header->biClrUsed,     header->biClrImportant};
  // The system writes as many rows as asked, whatever the buffer holds: a short one is refused
  // here. An empty one goes as no buffer, for which the system only describes the bitmap.
  if (!bits.empty() && bits.size() < bytes_needed(system_handle<::HBITMAP>(bitmap), start, lines, info.header)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int result = ::GetDIBits(system_handle<::HDC>(dc), system_handle<::HBITMAP>(bitmap), start, lines,
                                 bits.empty() ? nullptr : bits.data(), reinterpret_cast<::BITMAPINFO *>(&info), usage);
  const ::BITMAPINFOHEADER &h = info.header;
  *header = BITMAPINFOHEADER{h.biSize,          h.biWidth,       h.biHeight,      h.biPlanes,
                             h.biBitCount,      h.biCompression, h.biSizeImage,   h.biXPelsPerMeter,
                             h.biYPelsPerMeter, h.biClrUsed,     h.biClrImportant};
  return result;
}

}  // namespace ruva::win32::windows
