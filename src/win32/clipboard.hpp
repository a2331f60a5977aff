#pragma once
// The clipboard: one owner at a time, formats in the order they were set, a sequence number per change.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/types.hpp"

namespace ruva::win32 {

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_BITMAP = 2;
inline constexpr UINT CF_DIB = 8;
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr UINT CF_HDROP = 15;
inline constexpr UINT CF_DIBV5 = 17;

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  virtual BOOL OpenClipboard(HWND owner) = 0;
  virtual BOOL CloseClipboard() = 0;
  virtual BOOL EmptyClipboard() = 0;
  virtual BOOL SetClipboardData(UINT format, std::vector<std::uint8_t> data) = 0;
  virtual std::optional<std::vector<std::uint8_t>> GetClipboardData(UINT format) = 0;
  virtual BOOL IsClipboardFormatAvailable(UINT format) = 0;
  virtual UINT EnumClipboardFormats(UINT previous) = 0;
  virtual UINT RegisterClipboardFormatW(const std::u16string& name) = 0;
  virtual DWORD GetClipboardSequenceNumber() = 0;
  virtual HWND GetOpenClipboardWindow() = 0;
};

Clipboard& clipboard();

}  // namespace ruva::win32
