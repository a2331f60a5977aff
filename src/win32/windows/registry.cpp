#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

LSTATUS WindowsApi::RegOpenKeyExW(HKEY root, const std::u16string &subkey,
                                  HKEY *result) {
  return not_yet<LSTATUS>();
}

LSTATUS WindowsApi::RegCreateKeyExW(HKEY root, const std::u16string &subkey,
                                    HKEY *result) {
  return not_yet<LSTATUS>();
}

LSTATUS WindowsApi::RegCloseKey(HKEY key) { return not_yet<LSTATUS>(); }

LSTATUS WindowsApi::RegGetValueW(HKEY root, const std::u16string &subkey,
                                 const std::u16string &value_name, DWORD flags,
                                 RegValue *value, DWORD *size) {
  return not_yet<LSTATUS>();
}

LSTATUS WindowsApi::RegQueryValueExW(HKEY key, const std::u16string &value_name,
                                     DWORD *type,
                                     std::vector<std::uint8_t> *data,
                                     DWORD *size) {
  return not_yet<LSTATUS>();
}

LSTATUS WindowsApi::RegSetValueExW(HKEY key, const std::u16string &value_name,
                                   DWORD type,
                                   const std::vector<std::uint8_t> &data) {
  return not_yet<LSTATUS>();
}

LSTATUS WindowsApi::RegDeleteValueW(HKEY key,
                                    const std::u16string &value_name) {
  return not_yet<LSTATUS>();
}

LSTATUS WindowsApi::RegNotifyChangeKeyValue(HKEY key, bool watch_subtree,
                                            DWORD filter, HANDLE event,
                                            bool asynchronous) {
  return not_yet<LSTATUS>();
}

} // namespace ruva::win32::windows
