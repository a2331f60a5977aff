#pragma once
// The clipboard: one opener at a time, formats in the order they were set, a sequence number per
// change, and the movable global memory blocks that carry clipboard data. A block handed to
// SetClipboardData belongs to the clipboard from then on; one it refused stays the caller's.
#include <cstddef>
#include <cstdint>
#include <string>

#include "win32/types.hpp"

namespace ruva::win32 {

using HGLOBAL = HANDLE;
using SIZE_T = std::size_t;

inline constexpr UINT kCF_TEXT = 1;
inline constexpr UINT kCF_BITMAP = 2;
inline constexpr UINT kCF_METAFILEPICT = 3;
inline constexpr UINT kCF_OEMTEXT = 7;
inline constexpr UINT kCF_DIB = 8;
inline constexpr UINT kCF_PALETTE = 9;
inline constexpr UINT kCF_UNICODETEXT = 13;
inline constexpr UINT kCF_ENHMETAFILE = 14;
inline constexpr UINT kCF_HDROP = 15;
inline constexpr UINT kCF_LOCALE = 16;
inline constexpr UINT kCF_DIBV5 = 17;
inline constexpr UINT kCF_DSPBITMAP = 0x0082;

inline constexpr UINT kGMEM_MOVEABLE = 0x0002;
inline constexpr UINT kGMEM_ZEROINIT = 0x0040;

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  virtual BOOL OpenClipboard(HWND owner) = 0;
  virtual BOOL CloseClipboard() = 0;
  virtual BOOL EmptyClipboard() = 0;
  // Answers `memory` once the clipboard took it, else null. A null `memory` announces delayed
  // rendering by the clipboard's owner.
  virtual HANDLE SetClipboardData(UINT format, HANDLE memory) = 0;
  // A global memory block for memory formats; a GDI object for CF_BITMAP, CF_PALETTE and
  // CF_ENHMETAFILE (GlobalLock refuses those). Null when the format is missing or not rendered.
  virtual HANDLE GetClipboardData(UINT format) = 0;
  virtual BOOL IsClipboardFormatAvailable(UINT format) = 0;
  virtual UINT EnumClipboardFormats(UINT previous) = 0;
  virtual UINT RegisterClipboardFormatW(const std::u16string& name) = 0;
  virtual DWORD GetClipboardSequenceNumber() = 0;
  virtual HWND GetOpenClipboardWindow() = 0;
  // The window that had the clipboard open when it was last emptied (null for none).
  virtual HWND GetClipboardOwner() = 0;

  // Global memory.
  virtual HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) = 0;
  virtual std::uint8_t* GlobalLock(HGLOBAL memory) = 0;
  // Nonzero while the block is still locked; FALSE with last error 0 once it is unlocked.
  virtual BOOL GlobalUnlock(HGLOBAL memory) = 0;
  // The block's size, which may exceed what was asked for; 0 on failure.
  virtual SIZE_T GlobalSize(HGLOBAL memory) = 0;
  // Null once freed, else `memory`.
  virtual HGLOBAL GlobalFree(HGLOBAL memory) = 0;
};

Clipboard& clipboard();

}  // namespace ruva::win32
