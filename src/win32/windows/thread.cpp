#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

DWORD WindowsApi::GetLastError() { return ::GetLastError(); }

void WindowsApi::SetLastError(DWORD code) { ::SetLastError(code); }

DWORD WindowsApi::GetCurrentProcessId() { return ::GetCurrentProcessId(); }

DWORD WindowsApi::GetCurrentThreadId() { return ::GetCurrentThreadId(); }

DWORD WindowsApi::FormatMessageW(DWORD flags, DWORD message_id, DWORD language_id, std::u16string &buffer) {
  // The system allocates the text, so no message is ever cut to a guessed size.
  wchar_t *text = nullptr;
  ::DWORD units = ::FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, message_id, language_id,
                                   reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  if (units == 0) return 0;
  buffer = utf16(text, units);
  ::LocalFree(text);
  return units;
}

DWORD WindowsApi::GetModuleFileNameW(HMODULE module, std::u16string &buffer, DWORD size) {
  std::wstring path(size, L'\0');
  ::DWORD units = ::GetModuleFileNameW(system_handle<::HMODULE>(module), path.data(), size);
  if (units == 0 && size != 0) return 0;
  // A path that does not fit comes back cut and zero-terminated within `size`
  // units.
  buffer = utf16(path.data(), units == size && size != 0 ? size - 1 : units);
  return units;
}

HMODULE WindowsApi::GetModuleHandleW(const char16_t *name) {
  return seam_handle(::GetModuleHandleW(name ? wide(name) : nullptr));
}

}  // namespace ruva::win32::windows
