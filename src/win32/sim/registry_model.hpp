#pragma once
// The current user's registry and the machine's (HKEY_LOCAL_MACHINE): keys by path, typed values, open key handles and change
// notifications, which signal kernel events of the sync model.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "win32/registry.hpp"
#include "win32/sim/desktop_lock.hpp"
#include "win32/sim/sync_model.hpp"

namespace ruva::win32::sim {

// A REG_SZ value's bytes: the UTF-16 text and its terminating NUL.
std::vector<std::uint8_t> sz_bytes(const std::u16string& text);

class RegistryModel {
 public:
  explicit RegistryModel(SyncModel& events) : events_(events) {}

  LSTATUS RegOpenKeyExW(const DesktopLock&, HKEY root, const std::u16string& subkey, HKEY* result);
  LSTATUS RegCreateKeyExW(const DesktopLock&, HKEY root, const std::u16string& subkey, HKEY* result);
  LSTATUS RegCloseKey(DesktopLock&, HKEY key);
  LSTATUS RegGetValueW(const DesktopLock&, HKEY root, const std::u16string& subkey, const std::u16string& value_name,
                       DWORD flags, RegValue* value, DWORD* size) const;
  LSTATUS RegQueryValueExW(const DesktopLock&, HKEY key, const std::u16string& value_name, DWORD* type,
                           std::vector<std::uint8_t>* data, DWORD* size) const;
  LSTATUS RegSetValueExW(DesktopLock&, HKEY key, const std::u16string& value_name, DWORD type,
                         const std::vector<std::uint8_t>& data);
  LSTATUS RegDeleteValueW(DesktopLock&, HKEY key, const std::u16string& value_name);
  LSTATUS RegNotifyChangeKeyValue(DesktopLock&, HKEY key, bool watch_subtree, HANDLE event, bool asynchronous);

  // Set-up and checks, as another program or the user would change the registry.
  void set_value(DesktopLock&, const std::u16string& subkey, const std::u16string& name, RegValue value);
  // The same below HKEY_LOCAL_MACHINE.
  void set_machine_value(DesktopLock&, const std::u16string& subkey, const std::u16string& name, RegValue value);
  std::optional<RegValue> value(const DesktopLock&, const std::u16string& subkey, const std::u16string& name) const;
  // The fault target of a key (its path below HKEY_CURRENT_USER) and of a value (the key's path,
  // "\\" and the name), as the caller wrote them; empty for a handle that is not open.
  std::u16string key_target(const DesktopLock&, HKEY root, const std::u16string& subkey) const;
  std::u16string value_target(const DesktopLock&, HKEY key, const std::u16string& name) const;
  // Key handles open now, and values written through RegSetValueExW so far.
  std::size_t open_key_count(const DesktopLock&) const { return open_keys_.size(); }
  std::size_t value_writes(const DesktopLock&) const { return value_writes_; }
  // Change notifications registered and not yet fired.
  std::size_t watch_count(const DesktopLock&) const { return watches_.size(); }
  // A closed event ends the watches that would have signalled it.
  void forget_event(const DesktopLock&, HANDLE event);

 private:
  struct Key {
    std::map<std::u16string, RegValue> values;  // by folded name
  };
  struct Watch {
    std::u16string path;  // folded
    bool subtree;
    HANDLE event;
    HKEY key;  // the handle it was registered on
  };
  std::optional<std::u16string> key_path(HKEY root, const std::u16string& subkey) const;
  void store(DesktopLock& lock, const std::u16string& path, const std::u16string& name, RegValue value);
  void changed(DesktopLock& lock, const std::u16string& path);

  SyncModel& events_;
  std::map<std::u16string, Key> keys_;  // by folded path
  std::map<HKEY, std::u16string> open_keys_;
  HKEY next_key_ = 0x2000;
  std::size_t value_writes_ = 0;
  std::vector<Watch> watches_;
};

}  // namespace ruva::win32::sim
