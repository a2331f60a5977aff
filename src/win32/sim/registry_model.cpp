/*
 * Holds the registry as one flat map from folded key path to values, with an open handle being no
 * more than a number that stands for a path. Calls turn their handle and subkey into a path and
 * look that up. A stored or deleted value ends in changed, which signals the events of matching
 * watches and drops those watches. Because watches refer to events of the sync model by handle,
 * forget_event has to be told when such an event closes.
 */
#include "win32/sim/registry_model.hpp"

#include <algorithm>
#include <cstring>

#include "win32/sim/names.hpp"

namespace ruva::win32::sim {

namespace {
// Expects `parent` to be folded already and folds only `child`, after stripping backslashes from
// both its ends. An empty child names the parent itself, and an empty parent adds no leading
// backslash.
std::u16string join_path(const std::u16string& parent, const std::u16string& child) {
  std::u16string c = child;
  while (!c.empty() && c.front() == u'\\') c.erase(c.begin());
  while (!c.empty() && c.back() == u'\\') c.pop_back();
  if (parent.empty()) return fold_case(c);
  if (c.empty()) return parent;
  return parent + u"\\" + fold_case(c);
}

LSTATUS status(DWORD code) { return static_cast<LSTATUS>(code); }

// RegGetValueW hands strings back whole and terminated, whatever the writer stored: an odd last
// byte is padded and a missing terminator added.
void terminate_string(std::vector<std::uint8_t>& data) {
  // Three bytes 41 00 42 become 41 00 42 00 here and six bytes after the terminator. Empty data
  // ends as two zero bytes, and text already terminated is left alone.
  if (data.size() % 2) data.push_back(0);
  auto units = data.size() / 2;
  if (units == 0 || data[2 * units - 2] != 0 || data[2 * units - 1] != 0) data.insert(data.end(), {0, 0});
}

// The machine's keys share the map under a root no user path can spell.
const std::u16string kMachineRoot = u"\x01machine";
}  // namespace

// The two predefined roots work without being opened. An empty path is a valid answer, the current
// user's root, so a handle that is not open is reported as nullopt instead.
std::optional<std::u16string> RegistryModel::key_path(HKEY root, const std::u16string& subkey) const {
  if (root == kHKEY_CURRENT_USER) return join_path({}, subkey);
  if (root == kHKEY_LOCAL_MACHINE) return join_path(kMachineRoot, subkey);
  auto it = open_keys_.find(root);
  if (it == open_keys_.end()) return std::nullopt;
  return join_path(it->second, subkey);
}

LSTATUS RegistryModel::RegOpenKeyExW(const DesktopLock&, HKEY root, const std::u16string& subkey, HKEY* result) {
  auto path = key_path(root, subkey);
  if (!path) return status(kERROR_INVALID_HANDLE);
  if (!keys_.contains(*path)) return status(kERROR_FILE_NOT_FOUND);
  *result = next_key_++;
  // Each open gets a number of its own, so two handles on one key are closed independently.
  open_keys_[*result] = *path;
  return status(kERROR_SUCCESS);
}

LSTATUS RegistryModel::RegCreateKeyExW(const DesktopLock&, HKEY root, const std::u16string& subkey, HKEY* result) {
  auto path = key_path(root, subkey);
  if (!path) return status(kERROR_INVALID_HANDLE);
  // Indexing adds the key when it is absent and leaves the values of an existing one as they are.
  keys_[*path];
  *result = next_key_++;
  open_keys_[*result] = *path;
  return status(kERROR_SUCCESS);
}

LSTATUS RegistryModel::RegCloseKey(DesktopLock& lock, HKEY key) {
  if (!open_keys_.erase(key)) return status(kERROR_INVALID_HANDLE);
  // Closing a watched key signals its watchers.
  std::erase_if(watches_, [&](const Watch& w) {
    // Matched by handle, not by path: watches set through another handle on the same key stay.
    if (w.key != key) return false;
    events_.signal(lock, w.event);
    return true;
  });
  return status(kERROR_SUCCESS);
}

LSTATUS RegistryModel::RegGetValueW(const DesktopLock&, HKEY root, const std::u16string& subkey,
                                    const std::u16string& value_name, DWORD flags, RegValue* value,
                                    DWORD* size) const {
  // The flags name the types accepted, one bit per type (RRF_RT_*), beside option bits; a buffer
  // needs its size.
  DWORD accepted = flags & kRRF_RT_ANY;
  // Checked before any lookup, because `*size` is read further down whenever there is a buffer.
  if (value && !size) return status(kERROR_INVALID_PARAMETER);
  auto path = key_path(root, subkey);
  if (!path) return status(kERROR_INVALID_HANDLE);
  auto key = keys_.find(*path);
  if (key == keys_.end()) return status(kERROR_FILE_NOT_FOUND);
  auto v = key->second.values.find(fold_case(value_name));
  if (v == key->second.values.end()) return status(kERROR_FILE_NOT_FOUND);
  // A type is accepted when the bit of its number is set: REG_DWORD is 4, so it needs 1 << 4 =
  // 0x10. Types from 16 up are refused first, which also keeps the shift within the width of the
  // integer.
  if (v->second.type >= 16 || (accepted & (1u << v->second.type)) == 0) return status(kERROR_UNSUPPORTED_TYPE);
  // Works on a copy, so the padding and terminator reach the caller but not the stored value. The
  // size is taken after that and includes them.
  RegValue found = v->second;
  if (found.type == kREG_SZ || found.type == kREG_EXPAND_SZ) terminate_string(found.data);
  auto needed = static_cast<DWORD>(found.data.size());
  // Without a buffer the call only measures.
  if (!value) {
    if (size) *size = needed;
    return status(kERROR_SUCCESS);
  }
  if (*size < needed) {
    *size = needed;
    return status(kERROR_MORE_DATA);
  }
  *size = needed;
  *value = std::move(found);
  return status(kERROR_SUCCESS);
}

// Unlike RegGetValueW, this returns the stored bytes as they are, with no type filter and no
// terminator added.
LSTATUS RegistryModel::RegQueryValueExW(const DesktopLock&, HKEY key, const std::u16string& value_name, DWORD* type,
                                        std::vector<std::uint8_t>* data, DWORD* size) const {
  auto it = open_keys_.find(key);
  if (it == open_keys_.end()) return status(kERROR_INVALID_HANDLE);
  auto found = keys_.find(it->second);
  if (found == keys_.end()) return status(kERROR_FILE_NOT_FOUND);
  auto v = found->second.values.find(fold_case(value_name));
  if (v == found->second.values.end()) return status(kERROR_FILE_NOT_FOUND);
  if (type) *type = v->second.type;
  auto needed = static_cast<DWORD>(v->second.data.size());
  if (data) {
    // The needed size is reported on failure too, so the caller can retry with a larger buffer.
    // The type has already been written by then.
    if (!size || *size < needed) {
      if (size) *size = needed;
      return status(kERROR_MORE_DATA);
    }
    // The result fills the caller's whole buffer, not just the value: with a size of 10 and a
    // 4-byte value, `data` gets 10 bytes, the last 6 zero, and `*size` becomes 4.
    data->assign(*size, 0);
    std::copy(v->second.data.begin(), v->second.data.end(), data->begin());
  }
  if (size) *size = needed;
  return status(kERROR_SUCCESS);
}

std::u16string RegistryModel::key_target(const DesktopLock&, HKEY root, const std::u16string& subkey) const {
  return key_path(root, subkey).value_or(u"");
}

std::u16string RegistryModel::value_target(const DesktopLock&, HKEY key, const std::u16string& name) const {
  auto it = open_keys_.find(key);
  if (it == open_keys_.end()) return {};
  // The path comes from the open handle and is folded; the name is appended as given.
  return it->second + u"\\" + name;
}

LSTATUS RegistryModel::RegSetValueExW(DesktopLock& lock, HKEY key, const std::u16string& value_name, DWORD type,
                                      const std::vector<std::uint8_t>& data) {
  auto it = open_keys_.find(key);
  if (it == open_keys_.end()) return status(kERROR_INVALID_HANDLE);
  store(lock, it->second, value_name, RegValue{type, data});
  // Counted here and not in store, so values planted through set_value or set_machine_value do not
  // add to the program's writes.
  ++value_writes_;
  return status(kERROR_SUCCESS);
}

LSTATUS RegistryModel::RegDeleteValueW(DesktopLock& lock, HKEY key, const std::u16string& value_name) {
  auto it = open_keys_.find(key);
  if (it == open_keys_.end()) return status(kERROR_INVALID_HANDLE);
  // A value that was not there returns before changed, so a failed delete wakes no watcher.
  if (keys_[it->second].values.erase(fold_case(value_name)) == 0) return status(kERROR_FILE_NOT_FOUND);
  changed(lock, it->second);
  return status(kERROR_SUCCESS);
}

LSTATUS RegistryModel::RegNotifyChangeKeyValue(DesktopLock& lock, HKEY key, bool watch_subtree, HANDLE event,
                                               bool asynchronous) {
  auto it = open_keys_.find(key);
  if (it == open_keys_.end()) return status(kERROR_INVALID_HANDLE);
  if (asynchronous) {
    // The event must exist at registration, since it is signalled later by calls that know nothing
    // of this caller.
    if (!events_.exists(lock, event)) return status(kERROR_INVALID_HANDLE);
    watches_.push_back(Watch{it->second, watch_subtree, event, key});
    return status(kERROR_SUCCESS);
  }
  // Synchronous: wait on a private event until the key changes.
  HANDLE own = events_.CreateEventW(lock, false, false);
  watches_.push_back(Watch{it->second, watch_subtree, own, key});
  lock.notify_all();  // lets tests see the waiter
  // Ends on a change to the key or when RegCloseKey closes this handle. Both erase the watch as
  // they signal, so no watch refers to the private event when it is closed below.
  lock.wait([&] { return events_.signaled(lock, own); });
  events_.CloseHandle(lock, own);
  return status(kERROR_SUCCESS);
}

// Creates the key if needed and fires notifications just as a write by the program does.
void RegistryModel::set_value(DesktopLock& lock, const std::u16string& subkey, const std::u16string& name,
                              RegValue value) {
  store(lock, join_path({}, subkey), name, std::move(value));
}

void RegistryModel::set_machine_value(DesktopLock& lock, const std::u16string& subkey, const std::u16string& name,
                                      RegValue value) {
  store(lock, join_path(kMachineRoot, subkey), name, std::move(value));
}

std::optional<RegValue> RegistryModel::value(const DesktopLock&, const std::u16string& subkey,
                                             const std::u16string& name) const {
  auto key = keys_.find(join_path({}, subkey));
  if (key == keys_.end()) return std::nullopt;
  auto v = key->second.values.find(fold_case(name));
  if (v == key->second.values.end()) return std::nullopt;
  return v->second;
}

void RegistryModel::forget_event(const DesktopLock&, HANDLE event) {
  // Otherwise a later change would signal a handle that is no longer open.
  std::erase_if(watches_, [&](const Watch& w) { return w.event == event; });
}

void RegistryModel::store(DesktopLock& lock, const std::u16string& path, const std::u16string& name, RegValue value) {
  keys_[path].values[fold_case(name)] = std::move(value);
  // Comes after the value is in place, so that a woken watcher reads the new one.
  changed(lock, path);
}

void RegistryModel::changed(DesktopLock& lock, const std::u16string& path) {
  // A notification fires once; the watcher registers again for the next change.
  std::erase_if(watches_, [&](const Watch& w) {
    // The added backslash keeps siblings apart: a subtree watch on `a` fires for `a\b` but not for
    // `ab`.
    bool hit = w.path == path || (w.subtree && path.starts_with(w.path + u"\\"));
    if (hit) events_.signal(lock, w.event);
    return hit;
  });
}

std::vector<std::uint8_t> sz_bytes(const std::u16string& text) {
  // The buffer starts zeroed and the copy leaves the last two bytes alone; they are the
  // terminator. "ab" gives 6 bytes, an empty text 2.
  std::vector<std::uint8_t> out((text.size() + 1) * 2, 0);
  std::memcpy(out.data(), text.data(), text.size() * 2);
  return out;
}

}  // namespace ruva::win32::sim
