#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

namespace {
::HKEY key_of(HKEY key) { return system_handle<::HKEY>(key); }

// A caller's buffer is never a null pointer, even when empty: the system takes a null one for
// "measure only" and would answer success where the caller's zero bytes cannot hold the data.
::BYTE *buffer_of(std::vector<std::uint8_t> &buffer) {
  static ::BYTE none;
  return buffer.empty() ? &none : buffer.data();
}
}  // namespace

LSTATUS WindowsApi::RegOpenKeyExW(HKEY root, const std::u16string &subkey, HKEY *result) {
  ::HKEY opened = nullptr;
  LSTATUS status = ::RegOpenKeyExW(key_of(root), wide(subkey), 0, KEY_READ | KEY_WRITE, &opened);
  // The seam asks for no access rights: a key the user may only read (below HKEY_LOCAL_MACHINE)
  // still opens, for reading and change notification.
  if (status == ERROR_ACCESS_DENIED) status = ::RegOpenKeyExW(key_of(root), wide(subkey), 0, KEY_READ, &opened);
  if (status == ERROR_SUCCESS) *result = seam_handle(opened);
  return status;
}

LSTATUS WindowsApi::RegCreateKeyExW(HKEY root, const std::u16string &subkey, HKEY *result) {
  ::HKEY created = nullptr;
  LSTATUS status = ::RegCreateKeyExW(key_of(root), wide(subkey), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_READ | KEY_WRITE, nullptr, &created, nullptr);
  if (status == ERROR_SUCCESS) *result = seam_handle(created);
  return status;
}

LSTATUS WindowsApi::RegCloseKey(HKEY key) { return ::RegCloseKey(key_of(key)); }

LSTATUS WindowsApi::RegGetValueW(HKEY root, const std::u16string &subkey, const std::u16string &value_name, DWORD flags,
                                 RegValue *value, DWORD *size) {
  ::DWORD type = REG_NONE;
  ::DWORD bytes = size ? *size : 0;
  std::vector<std::uint8_t> buffer(value ? bytes : 0);
  LSTATUS status = ::RegGetValueW(key_of(root), subkey.empty() ? nullptr : wide(subkey), wide(value_name), flags, &type,
                                  value ? buffer_of(buffer) : nullptr, size ? &bytes : nullptr);
  if (size) *size = bytes;
  if (status == ERROR_SUCCESS && value) {
    buffer.resize(bytes);
    value->type = type;
    value->data = std::move(buffer);
  }
  return status;
}

LSTATUS WindowsApi::RegQueryValueExW(HKEY key, const std::u16string &value_name, DWORD *type,
                                     std::vector<std::uint8_t> *data, DWORD *size) {
  ::DWORD got_type = REG_NONE;
  ::DWORD bytes = size ? *size : 0;
  std::vector<std::uint8_t> buffer(data ? bytes : 0);
  LSTATUS status = ::RegQueryValueExW(key_of(key), wide(value_name), nullptr, &got_type,
                                      data ? buffer_of(buffer) : nullptr, size ? &bytes : nullptr);
  if (type && (status == ERROR_SUCCESS || status == ERROR_MORE_DATA)) *type = got_type;
  if (size) *size = bytes;
  // The buffer keeps the caller's size, as the system leaves bytes past the value's end alone.
  if (status == ERROR_SUCCESS && data) *data = std::move(buffer);
  return status;
}

LSTATUS WindowsApi::RegSetValueExW(HKEY key, const std::u16string &value_name, DWORD type,
                                   const std::vector<std::uint8_t> &data) {
  // For a string type the system also reads the character after the data, and stores it when it
  // is a null. The data goes over in a copy followed by characters that are not: nothing past the
  // caller's bytes is read, and the value holds exactly those bytes.
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)
    return ::RegSetValueExW(key_of(key), wide(value_name), 0, type, data.data(), static_cast<::DWORD>(data.size()));
  std::vector<std::uint8_t> copy(data);
  copy.insert(copy.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  return ::RegSetValueExW(key_of(key), wide(value_name), 0, type, copy.data(), static_cast<::DWORD>(data.size()));
}

LSTATUS WindowsApi::RegDeleteValueW(HKEY key, const std::u16string &value_name) {
  return ::RegDeleteValueW(key_of(key), wide(value_name));
}

LSTATUS WindowsApi::RegNotifyChangeKeyValue(HKEY key, bool watch_subtree, DWORD filter, HANDLE event,
                                            bool asynchronous) {
  return ::RegNotifyChangeKeyValue(key_of(key), watch_subtree, filter, system_handle<::HANDLE>(event), asynchronous);
}

}  // namespace ruva::win32::windows
