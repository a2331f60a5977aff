#include "win32/sim/simwin.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "util/clock.hpp"
#include "util/utf.hpp"

namespace ruva::win32::sim {

namespace {
thread_local DWORD last_error = 0;

std::u16string lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

std::u16string join_path(const std::u16string& parent, const std::u16string& child) {
  std::u16string c = child;
  while (!c.empty() && c.front() == u'\\') c.erase(c.begin());
  while (!c.empty() && c.back() == u'\\') c.pop_back();
  if (parent.empty()) return lower(c);
  if (c.empty()) return parent;
  return parent + u"\\" + lower(c);
}

std::vector<std::uint8_t> sz_bytes(const std::u16string& s) {
  std::vector<std::uint8_t> out((s.size() + 1) * 2, 0);
  std::memcpy(out.data(), s.data(), s.size() * 2);
  return out;
}

bool in_filter(UINT message, UINT min, UINT max) { return (min == 0 && max == 0) || (message >= min && message <= max); }
}  // namespace

namespace {
std::string xdg_folder(const char* variable, const char* fallback_below_home) {
  if (const char* set = std::getenv(variable); set && *set) return set;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/" + fallback_below_home;
}
}  // namespace

SimWin::SimWin() : own_pid_(static_cast<DWORD>(::getpid())) {
  known_folders_[KnownFolder::RoamingAppData] = xdg_folder("XDG_CONFIG_HOME", ".config");
  known_folders_[KnownFolder::LocalAppData] = xdg_folder("XDG_DATA_HOME", ".local/share");
  known_folders_[KnownFolder::Downloads] = xdg_folder("XDG_DOWNLOAD_DIR", "Downloads");
}

void SimWin::set_known_folder(KnownFolder folder, const std::string& path) {
  std::lock_guard g(mutex_);
  known_folders_[folder] = path;
}

void SimWin::known_folder_fails(KnownFolder folder, HRESULT hr) {
  std::lock_guard g(mutex_);
  if (hr == S_OK)
    known_folder_faults_.erase(folder);
  else
    known_folder_faults_[folder] = hr;
}

void SimWin::set_high_contrast(bool on) {
  std::lock_guard g(mutex_);
  high_contrast_ = on;
}

BOOL SimWin::SystemParametersInfoW(UINT action, UINT ui_param, void* pv_param, UINT) {
  std::lock_guard g(mutex_);
  if (action != SPI_GETHIGHCONTRAST || !pv_param) {
    fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* hc = static_cast<HIGHCONTRASTW*>(pv_param);
  if (hc->cbSize != sizeof(HIGHCONTRASTW) || ui_param != sizeof(HIGHCONTRASTW)) {
    fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  hc->dwFlags = high_contrast_ ? HCF_HIGHCONTRASTON : 0;
  return TRUE;
}

std::vector<std::u16string> SimWin::shell_opened() const {
  std::lock_guard g(mutex_);
  return shell_opened_;
}

void SimWin::shell_open_fails_with_code(std::intptr_t code) {
  std::lock_guard g(mutex_);
  shell_fault_ = code;
}

void SimWin::set_shell_open_handler(std::function<void(const std::u16string&)> handler) {
  std::lock_guard g(mutex_);
  shell_handler_ = std::move(handler);
}

std::intptr_t SimWin::ShellExecuteW(HWND, const std::u16string&, const std::u16string& file, const std::u16string&,
                                    const std::u16string&, int) {
  std::function<void(const std::u16string&)> handler;
  {
    std::lock_guard g(mutex_);
    if (shell_fault_ != 0) return shell_fault_;
    if (file.empty()) return static_cast<std::intptr_t>(ERROR_FILE_NOT_FOUND);
    shell_opened_.push_back(file);
    handler = shell_handler_;
  }
  if (handler) handler(file);
  return 42;
}

HRESULT SimWin::SHGetKnownFolderPath(KnownFolder folder, std::u16string* path) {
  std::lock_guard g(mutex_);
  if (auto fault = known_folder_faults_.find(folder); fault != known_folder_faults_.end()) return fault->second;
  auto converted = util::utf8_to_utf16(known_folders_.at(folder));
  if (!converted) return E_FAIL;
  *path = std::move(*converted);
  return S_OK;
}

// ---- scenario controls ----

void SimWin::add_standard_user_settings() {
  const std::u16string dwm = u"Software\\Microsoft\\Windows\\DWM";
  const std::u16string personalize = u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  set_registry_dword(dwm, u"AccentColor", 0xFFD77800);
  set_registry_dword(dwm, u"ColorizationColor", 0xC40078D7);
  set_registry_dword(dwm, u"ColorPrevalence", 0);
  set_registry_dword(personalize, u"AppsUseLightTheme", 1);
}

HWND SimWin::add_window(WindowSpec spec) {
  std::lock_guard g(mutex_);
  HWND h = next_hwnd_;
  next_hwnd_ += 0x10;
  DWORD pid = spec.process_id == 0 ? own_pid_ : spec.process_id;
  windows_[h] = Window{pid, next_thread_id_++, std::move(spec.class_name), std::move(spec.title), spec.visible,
                       spec.minimized};
  return h;
}

void SimWin::close_window(HWND hwnd) {
  std::lock_guard g(mutex_);
  windows_.erase(hwnd);
  if (foreground_ == hwnd) foreground_ = 0;
}

void SimWin::set_foreground(HWND hwnd) {
  std::lock_guard g(mutex_);
  foreground_ = hwnd;
}

void SimWin::set_window_visible(HWND hwnd, bool visible) {
  std::lock_guard g(mutex_);
  if (auto it = windows_.find(hwnd); it != windows_.end()) it->second.visible = visible;
}

void SimWin::set_window_minimized(HWND hwnd, bool minimized) {
  std::lock_guard g(mutex_);
  if (auto it = windows_.find(hwnd); it != windows_.end()) it->second.minimized = minimized;
}

void SimWin::posting_fails_with_code(DWORD code) {
  std::lock_guard g(mutex_);
  posting_fails_code_ = code;
}

void SimWin::thread_ignores_quit(DWORD thread_id, bool ignores) {
  std::lock_guard g(mutex_);
  if (ignores)
    ignores_quit_.insert(thread_id);
  else
    ignores_quit_.erase(thread_id);
}

void SimWin::clipboard_held_by_other_program(bool held) {
  std::lock_guard g(mutex_);
  clipboard_held_by_other_ = held;
}

void SimWin::registry_read_fails_with_status(const std::u16string& subkey, const std::u16string& value_name,
                                             LSTATUS status) {
  std::lock_guard g(mutex_);
  auto key = std::make_pair(join_path({}, subkey), lower(value_name));
  if (status == 0)
    read_faults_.erase(key);
  else
    read_faults_[key] = status;
}

void SimWin::registry_notify_fails_with_status(LSTATUS status) {
  std::lock_guard g(mutex_);
  notify_fault_ = status;
  changed_.notify_all();  // a blocked wait fails too
}

void SimWin::set_registry_string(const std::u16string& subkey, const std::u16string& name,
                                 const std::u16string& value) {
  std::lock_guard g(mutex_);
  set_value_locked(join_path({}, subkey), name, RegValue{REG_SZ, sz_bytes(value)});
}

void SimWin::set_registry_dword(const std::u16string& subkey, const std::u16string& name, DWORD value) {
  std::lock_guard g(mutex_);
  std::vector<std::uint8_t> data(4);
  std::memcpy(data.data(), &value, 4);
  set_value_locked(join_path({}, subkey), name, RegValue{REG_DWORD, std::move(data)});
}

std::optional<RegValue> SimWin::registry_value(const std::u16string& subkey, const std::u16string& name) const {
  std::lock_guard g(mutex_);
  auto key = registry_.find(join_path({}, subkey));
  if (key == registry_.end()) return std::nullopt;
  auto v = key->second.values.find(lower(name));
  if (v == key->second.values.end()) return std::nullopt;
  return v->second;
}

std::vector<MSG> SimWin::posted_to(DWORD thread_id) const {
  std::lock_guard g(mutex_);
  auto it = posted_.find(thread_id);
  return it == posted_.end() ? std::vector<MSG>{} : it->second;
}

void SimWin::wait_for_queue(DWORD thread_id) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queues_.contains(thread_id); });
}

// ---- errors, threads, windows ----

DWORD SimWin::GetLastError() { return last_error; }
void SimWin::SetLastError(DWORD code) { last_error = code; }
void SimWin::fail(DWORD code) { last_error = code; }

DWORD SimWin::thread_id_locked(std::thread::id id) {
  auto [it, fresh] = thread_ids_.emplace(id, 0);
  if (fresh) it->second = next_thread_id_++;
  return it->second;
}

DWORD SimWin::GetCurrentThreadId() {
  std::lock_guard g(mutex_);
  return thread_id_locked(std::this_thread::get_id());
}

BOOL SimWin::IsWindow(HWND hwnd) {
  std::lock_guard g(mutex_);
  return windows_.contains(hwnd) ? TRUE : FALSE;
}

BOOL SimWin::IsWindowVisible(HWND hwnd) {
  std::lock_guard g(mutex_);
  auto it = windows_.find(hwnd);
  return it != windows_.end() && it->second.visible ? TRUE : FALSE;
}

BOOL SimWin::IsIconic(HWND hwnd) {
  std::lock_guard g(mutex_);
  auto it = windows_.find(hwnd);
  return it != windows_.end() && it->second.minimized ? TRUE : FALSE;
}

DWORD SimWin::GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) {
  std::lock_guard g(mutex_);
  auto it = windows_.find(hwnd);
  if (it == windows_.end()) {
    fail(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (process_id) *process_id = it->second.process_id;
  return it->second.thread_id;
}

int SimWin::GetClassNameW(HWND hwnd, std::u16string& class_name, int max_units) {
  std::lock_guard g(mutex_);
  auto it = windows_.find(hwnd);
  if (it == windows_.end()) {
    fail(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (max_units <= 0) {
    fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  class_name = it->second.class_name.substr(0, static_cast<std::size_t>(max_units - 1));
  return static_cast<int>(class_name.size());
}

HWND SimWin::GetForegroundWindow() {
  std::lock_guard g(mutex_);
  return foreground_;
}

BOOL SimWin::SetForegroundWindow(HWND hwnd) {
  std::lock_guard g(mutex_);
  if (!windows_.contains(hwnd)) return FALSE;
  foreground_ = hwnd;
  return TRUE;
}

// ---- message queues ----

BOOL SimWin::PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM w, LPARAM l) {
  std::lock_guard g(mutex_);
  if (posting_fails_code_ != 0) {
    fail(posting_fails_code_);
    return FALSE;
  }
  auto queue = queues_.find(thread_id);
  if (queue == queues_.end()) {
    fail(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  MSG m{0, msg, w, l};
  posted_[thread_id].push_back(m);
  if (msg == WM_QUIT && ignores_quit_.contains(thread_id)) return TRUE;
  queue->second.messages.push_back(m);
  changed_.notify_all();
  return TRUE;
}

BOOL SimWin::GetMessageW(MSG* msg, HWND, UINT min, UINT max) {
  std::unique_lock lock(mutex_);
  DWORD self = thread_id_locked(std::this_thread::get_id());
  Queue& q = queues_[self];
  changed_.notify_all();  // a new queue may be awaited by wait_for_queue
  for (;;) {
    auto it = std::find_if(q.messages.begin(), q.messages.end(),
                           [&](const MSG& m) { return m.message == WM_QUIT || in_filter(m.message, min, max); });
    if (it != q.messages.end()) {
      *msg = *it;
      q.messages.erase(it);
      return msg->message == WM_QUIT ? 0 : 1;
    }
    if (q.quit_posted) {
      q.quit_posted = false;
      *msg = MSG{0, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0};
      return 0;
    }
    changed_.wait(lock);
  }
}

BOOL SimWin::PeekMessageW(MSG* msg, HWND, UINT min, UINT max, bool remove) {
  std::lock_guard g(mutex_);
  DWORD self = thread_id_locked(std::this_thread::get_id());
  Queue& q = queues_[self];
  changed_.notify_all();
  auto it = std::find_if(q.messages.begin(), q.messages.end(),
                         [&](const MSG& m) { return m.message == WM_QUIT || in_filter(m.message, min, max); });
  if (it == q.messages.end()) return FALSE;
  *msg = *it;
  if (remove) q.messages.erase(it);
  return TRUE;
}

void SimWin::PostQuitMessage(int exit_code) {
  std::lock_guard g(mutex_);
  Queue& q = queues_[thread_id_locked(std::this_thread::get_id())];
  q.quit_posted = true;
  q.quit_code = exit_code;
  changed_.notify_all();
}

// ---- kernel events ----

HANDLE SimWin::CreateEventW(bool manual_reset, bool initial_state) {
  std::lock_guard g(mutex_);
  HANDLE h = next_handle_;
  next_handle_ += 4;
  events_[h] = Event{manual_reset, initial_state};
  return h;
}

void SimWin::set_event_locked(HANDLE event) {
  if (auto it = events_.find(event); it != events_.end()) {
    it->second.signaled = true;
    changed_.notify_all();
  }
}

BOOL SimWin::SetEvent(HANDLE event) {
  std::lock_guard g(mutex_);
  if (!events_.contains(event)) {
    fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  set_event_locked(event);
  return TRUE;
}

BOOL SimWin::CloseHandle(HANDLE handle) {
  std::lock_guard g(mutex_);
  if (events_.erase(handle) == 0) {
    fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::erase_if(watches_, [&](const Watch& w) { return w.event == handle; });
  changed_.notify_all();
  return TRUE;
}

DWORD SimWin::WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  std::unique_lock lock(mutex_);
  auto ready = [&] {
    auto it = events_.find(handle);
    return it == events_.end() || it->second.signaled;
  };
  bool done;
  if (milliseconds == INFINITE) {
    changed_.wait(lock, ready);
    done = true;
  } else {
    done = util::clock().wait_for(lock, changed_, std::chrono::milliseconds(milliseconds), ready);
  }
  auto it = events_.find(handle);
  if (it == events_.end()) {
    fail(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (!done) return WAIT_TIMEOUT;
  if (!it->second.manual_reset) it->second.signaled = false;
  return WAIT_OBJECT_0;
}

// ---- clipboard ----

bool SimWin::caller_owns_clipboard_locked() {
  if (clipboard_owner_thread_ && *clipboard_owner_thread_ == thread_id_locked(std::this_thread::get_id())) return true;
  fail(ERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

BOOL SimWin::OpenClipboard(HWND owner) {
  std::lock_guard g(mutex_);
  DWORD self = thread_id_locked(std::this_thread::get_id());
  if (clipboard_held_by_other_ || (clipboard_owner_thread_ && *clipboard_owner_thread_ != self)) {
    fail(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  clipboard_owner_thread_ = self;
  clipboard_owner_window_ = owner;
  return TRUE;
}

BOOL SimWin::CloseClipboard() {
  std::lock_guard g(mutex_);
  if (!caller_owns_clipboard_locked()) return FALSE;
  clipboard_owner_thread_.reset();
  clipboard_owner_window_ = 0;
  return TRUE;
}

BOOL SimWin::EmptyClipboard() {
  std::lock_guard g(mutex_);
  if (!caller_owns_clipboard_locked()) return FALSE;
  clipboard_.clear();
  clipboard_order_.clear();
  ++clipboard_sequence_;
  return TRUE;
}

BOOL SimWin::SetClipboardData(UINT format, std::vector<std::uint8_t> data) {
  std::lock_guard g(mutex_);
  if (!caller_owns_clipboard_locked()) return FALSE;
  if (!clipboard_.contains(format)) clipboard_order_.push_back(format);
  clipboard_[format] = std::move(data);
  ++clipboard_sequence_;
  return TRUE;
}

std::optional<std::vector<std::uint8_t>> SimWin::GetClipboardData(UINT format) {
  std::lock_guard g(mutex_);
  if (!caller_owns_clipboard_locked()) return std::nullopt;
  auto it = clipboard_.find(format);
  if (it == clipboard_.end()) {
    fail(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  return it->second;
}

BOOL SimWin::IsClipboardFormatAvailable(UINT format) {
  std::lock_guard g(mutex_);
  return clipboard_.contains(format) ? TRUE : FALSE;
}

UINT SimWin::EnumClipboardFormats(UINT previous) {
  std::lock_guard g(mutex_);
  if (previous == 0) return clipboard_order_.empty() ? 0 : clipboard_order_.front();
  auto it = std::find(clipboard_order_.begin(), clipboard_order_.end(), previous);
  if (it == clipboard_order_.end() || ++it == clipboard_order_.end()) {
    fail(ERROR_SUCCESS);
    return 0;
  }
  return *it;
}

UINT SimWin::RegisterClipboardFormatW(const std::u16string& name) {
  std::lock_guard g(mutex_);
  auto [it, fresh] = registered_formats_.emplace(lower(name), 0);
  if (fresh) it->second = next_format_++;
  return it->second;
}

DWORD SimWin::GetClipboardSequenceNumber() {
  std::lock_guard g(mutex_);
  return clipboard_sequence_;
}

HWND SimWin::GetOpenClipboardWindow() {
  std::lock_guard g(mutex_);
  return clipboard_owner_window_;
}

// ---- registry ----

std::optional<std::u16string> SimWin::key_path_locked(HKEY root, const std::u16string& subkey) const {
  if (root == HKEY_CURRENT_USER) return join_path({}, subkey);
  auto it = open_keys_.find(root);
  if (it == open_keys_.end()) return std::nullopt;
  return join_path(it->second, subkey);
}

LSTATUS SimWin::RegOpenKeyExW(HKEY root, const std::u16string& subkey, HKEY* result) {
  std::lock_guard g(mutex_);
  auto path = key_path_locked(root, subkey);
  if (!path) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  if (!registry_.contains(*path)) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
  *result = next_key_++;
  open_keys_[*result] = *path;
  return 0;
}

LSTATUS SimWin::RegCreateKeyExW(HKEY root, const std::u16string& subkey, HKEY* result) {
  std::lock_guard g(mutex_);
  auto path = key_path_locked(root, subkey);
  if (!path) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  registry_[*path];
  *result = next_key_++;
  open_keys_[*result] = *path;
  return 0;
}

LSTATUS SimWin::RegCloseKey(HKEY key) {
  std::lock_guard g(mutex_);
  return open_keys_.erase(key) ? 0 : static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
}

LSTATUS SimWin::RegGetValueW(HKEY root, const std::u16string& subkey, const std::u16string& value_name, DWORD flags,
                             RegValue* value, DWORD* size) {
  std::lock_guard g(mutex_);
  auto path = key_path_locked(root, subkey);
  if (!path) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  if (auto fault = read_faults_.find({*path, lower(value_name)}); fault != read_faults_.end()) return fault->second;
  auto key = registry_.find(*path);
  if (key == registry_.end()) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
  auto v = key->second.values.find(lower(value_name));
  if (v == key->second.values.end()) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
  bool type_ok = (v->second.type == REG_SZ && (flags & RRF_RT_REG_SZ)) ||
                 (v->second.type == REG_DWORD && (flags & RRF_RT_REG_DWORD)) || flags == RRF_RT_ANY;
  if (!type_ok) return 1630;  // ERROR_UNSUPPORTED_TYPE
  auto needed = static_cast<DWORD>(v->second.data.size());
  if (size && *size < needed) {
    *size = needed;
    return static_cast<LSTATUS>(ERROR_MORE_DATA);
  }
  if (size) *size = needed;
  if (value) *value = v->second;
  return 0;
}

LSTATUS SimWin::set_value_locked(const std::u16string& path, const std::u16string& name, RegValue value) {
  registry_[path].values[lower(name)] = std::move(value);
  registry_changed_locked(path);
  return 0;
}

LSTATUS SimWin::RegSetValueExW(HKEY key, const std::u16string& value_name, DWORD type,
                               const std::vector<std::uint8_t>& data) {
  std::lock_guard g(mutex_);
  auto it = open_keys_.find(key);
  if (it == open_keys_.end()) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  return set_value_locked(it->second, value_name, RegValue{type, data});
}

LSTATUS SimWin::RegDeleteValueW(HKEY key, const std::u16string& value_name) {
  std::lock_guard g(mutex_);
  auto it = open_keys_.find(key);
  if (it == open_keys_.end()) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  if (registry_[it->second].values.erase(lower(value_name)) == 0) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
  registry_changed_locked(it->second);
  return 0;
}

LSTATUS SimWin::RegNotifyChangeKeyValue(HKEY key, bool watch_subtree, DWORD, HANDLE event, bool asynchronous) {
  std::unique_lock lock(mutex_);
  if (notify_fault_ != 0) return notify_fault_;
  auto it = open_keys_.find(key);
  if (it == open_keys_.end()) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  if (asynchronous) {
    if (!events_.contains(event)) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    watches_.push_back(Watch{it->second, watch_subtree, event});
    return 0;
  }
  // Synchronous: wait on a private event until the key changes (or the wait is made to fail).
  HANDLE own = next_handle_;
  next_handle_ += 4;
  events_[own] = Event{false, false};
  watches_.push_back(Watch{it->second, watch_subtree, own});
  changed_.notify_all();  // lets tests see the waiter
  changed_.wait(lock, [&] { return events_[own].signaled || notify_fault_ != 0; });
  bool signaled = events_[own].signaled;
  events_.erase(own);
  std::erase_if(watches_, [&](const Watch& w) { return w.event == own; });
  return signaled ? 0 : notify_fault_;
}

void SimWin::wait_for_registry_waiters(std::size_t n) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return watches_.size() >= n; });
}

void SimWin::registry_changed_locked(const std::u16string& path) {
  // A notification fires once; the watcher registers again for the next change.
  std::erase_if(watches_, [&](const Watch& w) {
    bool hit = w.path == path || (w.subtree && path.starts_with(w.path + u"\\"));
    if (hit) set_event_locked(w.event);
    return hit;
  });
}

}  // namespace ruva::win32::sim
