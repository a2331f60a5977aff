#pragma once
// The registry: the current user's keys, typed values and change notification, and value reads
// below HKEY_LOCAL_MACHINE.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/types.hpp"

namespace ruva::win32 {

inline constexpr DWORD kREG_NONE = 0;
inline constexpr DWORD kREG_SZ = 1;
inline constexpr DWORD kREG_EXPAND_SZ = 2;
inline constexpr DWORD kREG_DWORD = 4;
inline constexpr HKEY kHKEY_CURRENT_USER = 0x80000001;
inline constexpr HKEY kHKEY_LOCAL_MACHINE = 0x80000002;
inline constexpr DWORD kRRF_RT_REG_SZ = 0x00000002;
inline constexpr DWORD kRRF_RT_REG_DWORD = 0x00000010;
inline constexpr DWORD kRRF_RT_ANY = 0x0000ffff;
inline constexpr DWORD kREG_NOTIFY_CHANGE_LAST_SET = 0x00000004;

// A registry value as read: its type and raw bytes (UTF-16LE with terminator for REG_SZ).
struct RegValue {
  DWORD type = kREG_NONE;
  std::vector<std::uint8_t> data;
};

class Registry {
 public:
  virtual ~Registry() = default;

  virtual LSTATUS RegOpenKeyExW(HKEY root, const std::u16string& subkey, HKEY* result) = 0;
  virtual LSTATUS RegCreateKeyExW(HKEY root, const std::u16string& subkey, HKEY* result) = 0;
  virtual LSTATUS RegCloseKey(HKEY key) = 0;
  // `value->data` receives at most `*size` bytes; ERROR_MORE_DATA with the needed size otherwise.
  virtual LSTATUS RegGetValueW(HKEY root, const std::u16string& subkey, const std::u16string& value_name,
                               DWORD flags, RegValue* value, DWORD* size) = 0;
  // The value's type and size in bytes; with `data`, also its bytes when `*size` (the buffer's
  // size) holds them, else ERROR_MORE_DATA with the needed size.
  virtual LSTATUS RegQueryValueExW(HKEY key, const std::u16string& value_name, DWORD* type,
                                   std::vector<std::uint8_t>* data, DWORD* size) = 0;
  virtual LSTATUS RegSetValueExW(HKEY key, const std::u16string& value_name, DWORD type,
                                 const std::vector<std::uint8_t>& data) = 0;
  virtual LSTATUS RegDeleteValueW(HKEY key, const std::u16string& value_name) = 0;
  // Signals `event` once the next time a value of `key` (or below, with `watch_subtree`) changes;
  // without `asynchronous` the call itself blocks until that change (`event` is then unused).
  virtual LSTATUS RegNotifyChangeKeyValue(HKEY key, bool watch_subtree, DWORD filter, HANDLE event,
                                          bool asynchronous) = 0;
};

Registry& registry();

// The current user's REG_DWORD `name` under `subkey`; nothing when it is missing or of another type.
std::optional<DWORD> read_user_dword(const std::u16string& subkey, const std::u16string& name);

}  // namespace ruva::win32
