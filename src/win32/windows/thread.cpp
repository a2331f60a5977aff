#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

DWORD WindowsApi::GetLastError() { return not_yet<DWORD>(); }

void WindowsApi::SetLastError(DWORD code) { return not_yet<void>(); }

DWORD WindowsApi::GetCurrentProcessId() { return not_yet<DWORD>(); }

DWORD WindowsApi::GetCurrentThreadId() { return not_yet<DWORD>(); }

DWORD WindowsApi::FormatMessageW(DWORD flags, DWORD message_id,
                                 DWORD language_id, std::u16string &buffer) {
  return not_yet<DWORD>();
}

DWORD WindowsApi::GetModuleFileNameW(HMODULE module, std::u16string &buffer,
                                     DWORD size) {
  return not_yet<DWORD>();
}

HMODULE WindowsApi::GetModuleHandleW(const char16_t *name) {
  return not_yet<HMODULE>();
}

} // namespace ruva::win32::windows
