#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

BOOL WindowsApi::OpenClipboard(HWND owner) { return not_yet<BOOL>(); }

BOOL WindowsApi::CloseClipboard() { return not_yet<BOOL>(); }

BOOL WindowsApi::EmptyClipboard() { return not_yet<BOOL>(); }

HANDLE WindowsApi::SetClipboardData(UINT format, HANDLE memory) {
  return not_yet<HANDLE>();
}

HANDLE WindowsApi::GetClipboardData(UINT format) { return not_yet<HANDLE>(); }

BOOL WindowsApi::IsClipboardFormatAvailable(UINT format) {
  return not_yet<BOOL>();
}

UINT WindowsApi::EnumClipboardFormats(UINT previous) { return not_yet<UINT>(); }

UINT WindowsApi::RegisterClipboardFormatW(const std::u16string &name) {
  return not_yet<UINT>();
}

DWORD WindowsApi::GetClipboardSequenceNumber() { return not_yet<DWORD>(); }

HWND WindowsApi::GetOpenClipboardWindow() { return not_yet<HWND>(); }

HWND WindowsApi::GetClipboardOwner() { return not_yet<HWND>(); }

HGLOBAL WindowsApi::GlobalAlloc(UINT flags, SIZE_T bytes) {
  return not_yet<HGLOBAL>();
}

std::uint8_t *WindowsApi::GlobalLock(HGLOBAL memory) {
  return not_yet<std::uint8_t *>();
}

BOOL WindowsApi::GlobalUnlock(HGLOBAL memory) { return not_yet<BOOL>(); }

SIZE_T WindowsApi::GlobalSize(HGLOBAL memory) { return not_yet<SIZE_T>(); }

HGLOBAL WindowsApi::GlobalFree(HGLOBAL memory) { return not_yet<HGLOBAL>(); }

} // namespace ruva::win32::windows
