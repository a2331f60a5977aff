#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

static_assert(sizeof(::TOKEN_ELEVATION) == sizeof(TOKEN_ELEVATION), "the seam's TOKEN_ELEVATION is the system's");
static_assert(static_cast<int>(::TokenElevation) == static_cast<int>(TokenElevation));

HANDLE WindowsApi::OpenProcess(DWORD desired_access, BOOL inherit_handle, DWORD process_id) {
  return seam_handle(::OpenProcess(desired_access, inherit_handle, process_id));
}

BOOL WindowsApi::QueryFullProcessImageNameW(HANDLE process, DWORD flags, std::u16string& name, DWORD* size) {
  if (size == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::wstring buffer(*size, L'\0');
  ::DWORD units = *size;
  if (!::QueryFullProcessImageNameW(system_handle<::HANDLE>(process), flags, buffer.data(), &units)) return FALSE;
  name = utf16(buffer.data(), units);
  *size = units;
  return TRUE;
}

BOOL WindowsApi::OpenProcessToken(HANDLE process, DWORD desired_access, HANDLE* token) {
  ::HANDLE opened = nullptr;
  if (!::OpenProcessToken(system_handle<::HANDLE>(process), desired_access, &opened)) return FALSE;
  *token = seam_handle(opened);
  return TRUE;
}

BOOL WindowsApi::GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, void* information,
                                     DWORD length, DWORD* return_length) {
  ::DWORD returned = 0;
  BOOL ok =
      ::GetTokenInformation(system_handle<::HANDLE>(token), static_cast<::TOKEN_INFORMATION_CLASS>(information_class),
                            information, length, &returned);
  if (return_length) *return_length = returned;
  return ok;
}

}  // namespace ruva::win32::windows
