#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

HANDLE WindowsApi::OpenProcess(DWORD desired_access, BOOL inherit_handle,
                               DWORD process_id) {
  return not_yet<HANDLE>();
}

BOOL WindowsApi::QueryFullProcessImageNameW(HANDLE process, DWORD flags,
                                            std::u16string &name, DWORD *size) {
  return not_yet<BOOL>();
}

BOOL WindowsApi::OpenProcessToken(HANDLE process, DWORD desired_access,
                                  HANDLE *token) {
  return not_yet<BOOL>();
}

BOOL WindowsApi::GetTokenInformation(HANDLE token,
                                     TOKEN_INFORMATION_CLASS information_class,
                                     void *information, DWORD length,
                                     DWORD *return_length) {
  return not_yet<BOOL>();
}

} // namespace ruva::win32::windows
