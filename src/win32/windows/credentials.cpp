#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

BOOL WindowsApi::CredReadW(const std::u16string &target_name, DWORD type,
                           DWORD flags,
                           std::optional<CREDENTIALW> *credential) {
  return not_yet<BOOL>();
}

BOOL WindowsApi::CredWriteW(const CREDENTIALW &credential, DWORD flags) {
  return not_yet<BOOL>();
}

BOOL WindowsApi::CredDeleteW(const std::u16string &target_name, DWORD type,
                             DWORD flags) {
  return not_yet<BOOL>();
}

BOOL WindowsApi::CredEnumerateW(const std::optional<std::u16string> &filter,
                                DWORD flags,
                                std::vector<CREDENTIALW> *credentials) {
  return not_yet<BOOL>();
}

} // namespace ruva::win32::windows
