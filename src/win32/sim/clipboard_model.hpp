#pragma once
// The clipboard: one owning thread at a time, formats in the order they were first set, a
// sequence number that counts changes, and registered format names.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "win32/clipboard.hpp"
#include "win32/sim/desktop_lock.hpp"

namespace ruva::win32::sim {

class ClipboardModel {
 public:
  // `caller` is the calling thread's id.
  BOOL OpenClipboard(const DesktopLock&, DWORD caller, HWND owner);
  BOOL CloseClipboard(const DesktopLock&, DWORD caller);
  BOOL EmptyClipboard(const DesktopLock&, DWORD caller);
  BOOL SetClipboardData(const DesktopLock&, DWORD caller, UINT format, std::vector<std::uint8_t> data);
  std::optional<std::vector<std::uint8_t>> GetClipboardData(const DesktopLock&, DWORD caller, UINT format) const;
  BOOL IsClipboardFormatAvailable(const DesktopLock&, UINT format) const;
  UINT EnumClipboardFormats(const DesktopLock&, UINT previous) const;
  UINT RegisterClipboardFormatW(const DesktopLock&, const std::u16string& name);
  DWORD GetClipboardSequenceNumber(const DesktopLock&) const;
  HWND GetOpenClipboardWindow(const DesktopLock&) const;

  // Another program opens the clipboard (without a window) and keeps it open until released;
  // holds nest.
  void hold_for_other_program(const DesktopLock&);
  void release_from_other_program(const DesktopLock&);

 private:
  // Whether `caller` has the clipboard open; sets ERROR_CLIPBOARD_NOT_OPEN if not.
  bool opened_by(DWORD caller) const;

  std::optional<DWORD> owner_thread_;
  HWND owner_window_ = 0;
  int other_program_holds_ = 0;
  std::map<UINT, std::vector<std::uint8_t>> data_;
  std::vector<UINT> order_;
  DWORD sequence_ = 1;
  std::map<std::u16string, UINT> registered_;
  UINT next_format_ = 0xC000;
};

}  // namespace ruva::win32::sim
