/*
 * Forwards the clipboard and global-memory calls to the system functions of the same names,
 * converting handles and strings between the seam's types and the system's. It keeps no state: the
 * open clipboard and the lock counts live in the system, so callers must open the clipboard before
 * emptying, reading or setting data, and close it afterwards.
 */
#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

BOOL WindowsApi::OpenClipboard(HWND owner) { return ::OpenClipboard(system_handle<::HWND>(owner)); }

BOOL WindowsApi::CloseClipboard() { return ::CloseClipboard(); }

BOOL WindowsApi::EmptyClipboard() { return ::EmptyClipboard(); }

// On success the system owns `memory` and the caller must not free it; after a null result it
// still belongs to the caller.
HANDLE WindowsApi::SetClipboardData(UINT format, HANDLE memory) {
  return seam_handle(::SetClipboardData(format, system_handle<::HANDLE>(memory)));
}

// The returned handle stays the clipboard's: callers copy the data out and do not free it.
HANDLE WindowsApi::GetClipboardData(UINT format) { return seam_handle(::GetClipboardData(format)); }

BOOL WindowsApi::IsClipboardFormatAvailable(UINT format) { return ::IsClipboardFormatAvailable(format); }

// Passing 0 starts the enumeration; a result of 0 means the end or a failure, which the last error
// tells apart.
UINT WindowsApi::EnumClipboardFormats(UINT previous) { return ::EnumClipboardFormats(previous); }

UINT WindowsApi::RegisterClipboardFormatW(const std::u16string& name) { return ::RegisterClipboardFormatW(wide(name)); }

DWORD WindowsApi::GetClipboardSequenceNumber() { return ::GetClipboardSequenceNumber(); }

HWND WindowsApi::GetOpenClipboardWindow() { return seam_handle(::GetOpenClipboardWindow()); }

HWND WindowsApi::GetClipboardOwner() { return seam_handle(::GetClipboardOwner()); }

HGLOBAL WindowsApi::GlobalAlloc(UINT flags, SIZE_T bytes) { return seam_handle(::GlobalAlloc(flags, bytes)); }

std::uint8_t* WindowsApi::GlobalLock(HGLOBAL memory) {
  return static_cast<std::uint8_t*>(::GlobalLock(system_handle<::HGLOBAL>(memory)));
}

// FALSE is also the answer when the last lock is released, with NO_ERROR as the last error.
BOOL WindowsApi::GlobalUnlock(HGLOBAL memory) { return ::GlobalUnlock(system_handle<::HGLOBAL>(memory)); }

SIZE_T WindowsApi::GlobalSize(HGLOBAL memory) { return ::GlobalSize(system_handle<::HGLOBAL>(memory)); }

// Null means success; a failure returns the same handle.
HGLOBAL WindowsApi::GlobalFree(HGLOBAL memory) { return seam_handle(::GlobalFree(system_handle<::HGLOBAL>(memory))); }

}  // namespace ruva::win32::windows
