#pragma once
// SimWin: an in-process simulated Windows desktop with real threads. One coherent model of the
// pieces the program touches: processes and their windows, the foreground window, per-thread
// message queues, kernel events, the clipboard and the current user's registry. Scenario
// controls set up the desktop and inject the failures the program must handle.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "win32/api.hpp"

namespace ruva::win32::sim {

struct WindowSpec {
  DWORD process_id = 0;  // 0: a window of our own process
  std::u16string class_name = u"SimWindow";
  std::u16string title;
  bool visible = true;
  bool minimized = false;
};

class SimWin final : public Api {
 public:
  SimWin();

  // ---- scenario controls ----
  // The current user's settings of a fresh desktop (colour scheme keys and values).
  void add_standard_user_settings();

  // A window of our own process or of another one; answers its handle.
  HWND add_window(WindowSpec spec);
  void close_window(HWND hwnd);
  void set_foreground(HWND hwnd);
  void set_window_visible(HWND hwnd, bool visible);
  void set_window_minimized(HWND hwnd, bool minimized);
  DWORD own_process_id() const { return own_pid_; }

  // "posting fails with code N": every following PostThreadMessageW fails with `code` (0 clears).
  void posting_fails_with_code(DWORD code);
  // "thread ignores quit": WM_QUIT posted to that thread is accepted and then dropped.
  void thread_ignores_quit(DWORD thread_id, bool ignores = true);
  // "clipboard held by another program": OpenClipboard fails while set.
  void clipboard_held_by_other_program(bool held);
  // "registry read fails with status N" for one value (0 clears).
  void registry_read_fails_with_status(const std::u16string& subkey, const std::u16string& value_name, LSTATUS status);
  // "registry change wait fails": RegNotifyChangeKeyValue answers `status` (0 clears).
  void registry_notify_fails_with_status(LSTATUS status);

  // Known folders start at the user's XDG folders; tests point them elsewhere.
  void set_known_folder(KnownFolder folder, const std::string& path);
  // "known folder fails with HRESULT N" (S_OK clears).
  void known_folder_fails(KnownFolder folder, HRESULT hr);

  // "high contrast on/off" as the system setting reports it.
  void set_high_contrast(bool on);
  // What the shell was asked to open, in order.
  std::vector<std::u16string> shell_opened() const;
  // "shell open fails with code N": ShellExecuteW answers N (a value of 32 or less); 0 clears.
  void shell_open_fails_with_code(std::intptr_t code);
  // Where shell opens go besides the record (the program hands links to the host desktop).
  void set_shell_open_handler(std::function<void(const std::u16string&)> handler);

  // Direct registry access for set-up and checks (as another program or the user would).
  void set_registry_string(const std::u16string& subkey, const std::u16string& name, const std::u16string& value);
  void set_registry_dword(const std::u16string& subkey, const std::u16string& name, DWORD value);
  std::optional<RegValue> registry_value(const std::u16string& subkey, const std::u16string& name) const;

  // Messages posted to `thread_id` so far, WM_QUIT included (whether or not delivered).
  std::vector<MSG> posted_to(DWORD thread_id) const;
  // Blocks until at least `n` registry change notifications are registered.
  void wait_for_registry_waiters(std::size_t n) const;
  // Blocks until `thread_id` has a message queue (it called GetMessageW or PeekMessageW).
  void wait_for_queue(DWORD thread_id) const;

  // ---- Api ----
  DWORD GetLastError() override;
  void SetLastError(DWORD code) override;
  DWORD GetCurrentProcessId() override { return own_pid_; }
  DWORD GetCurrentThreadId() override;
  BOOL IsWindow(HWND hwnd) override;
  BOOL IsWindowVisible(HWND hwnd) override;
  BOOL IsIconic(HWND hwnd) override;
  DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) override;
  int GetClassNameW(HWND hwnd, std::u16string& class_name, int max_units) override;
  HWND GetForegroundWindow() override;
  BOOL SetForegroundWindow(HWND hwnd) override;

  BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM w, LPARAM l) override;
  BOOL GetMessageW(MSG* msg, HWND hwnd, UINT min, UINT max) override;
  BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT min, UINT max, bool remove) override;
  void PostQuitMessage(int exit_code) override;

  HANDLE CreateEventW(bool manual_reset, bool initial_state) override;
  BOOL SetEvent(HANDLE event) override;
  BOOL CloseHandle(HANDLE handle) override;
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override;

  BOOL OpenClipboard(HWND owner) override;
  BOOL CloseClipboard() override;
  BOOL EmptyClipboard() override;
  BOOL SetClipboardData(UINT format, std::vector<std::uint8_t> data) override;
  std::optional<std::vector<std::uint8_t>> GetClipboardData(UINT format) override;
  BOOL IsClipboardFormatAvailable(UINT format) override;
  UINT EnumClipboardFormats(UINT previous) override;
  UINT RegisterClipboardFormatW(const std::u16string& name) override;
  DWORD GetClipboardSequenceNumber() override;
  HWND GetOpenClipboardWindow() override;

  HRESULT SHGetKnownFolderPath(KnownFolder folder, std::u16string* path) override;
  BOOL SystemParametersInfoW(UINT action, UINT ui_param, void* pv_param, UINT win_ini) override;
  std::intptr_t ShellExecuteW(HWND owner, const std::u16string& verb, const std::u16string& file,
                              const std::u16string& parameters, const std::u16string& directory, int show) override;

  LSTATUS RegOpenKeyExW(HKEY root, const std::u16string& subkey, HKEY* result) override;
  LSTATUS RegCreateKeyExW(HKEY root, const std::u16string& subkey, HKEY* result) override;
  LSTATUS RegCloseKey(HKEY key) override;
  LSTATUS RegGetValueW(HKEY root, const std::u16string& subkey, const std::u16string& value_name, DWORD flags,
                       RegValue* value, DWORD* size) override;
  LSTATUS RegSetValueExW(HKEY key, const std::u16string& value_name, DWORD type,
                         const std::vector<std::uint8_t>& data) override;
  LSTATUS RegDeleteValueW(HKEY key, const std::u16string& value_name) override;
  LSTATUS RegNotifyChangeKeyValue(HKEY key, bool watch_subtree, DWORD filter, HANDLE event,
                                  bool asynchronous) override;

 private:
  struct Window {
    DWORD process_id;
    DWORD thread_id;
    std::u16string class_name;
    std::u16string title;
    bool visible;
    bool minimized;
  };
  struct Queue {
    std::deque<MSG> messages;
    bool quit_posted = false;
    int quit_code = 0;
  };
  struct Event {
    bool manual_reset;
    bool signaled;
  };
  struct RegKey {
    std::map<std::u16string, RegValue> values;
  };
  struct Watch {
    std::u16string path;  // normalised, lower-case
    bool subtree;
    HANDLE event;
  };

  DWORD thread_id_locked(std::thread::id id);
  // Whether the calling thread has the clipboard open; sets ERROR_CLIPBOARD_NOT_OPEN if not.
  bool caller_owns_clipboard_locked();
  void fail(DWORD code);
  void set_event_locked(HANDLE event);
  void registry_changed_locked(const std::u16string& path);
  LSTATUS set_value_locked(const std::u16string& path, const std::u16string& name, RegValue value);
  std::optional<std::u16string> key_path_locked(HKEY root, const std::u16string& subkey) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  DWORD own_pid_;
  DWORD next_thread_id_ = 1000;
  std::map<std::thread::id, DWORD> thread_ids_;
  HWND next_hwnd_ = 0x10010;
  std::map<HWND, Window> windows_;
  HWND foreground_ = 0;

  std::map<DWORD, Queue> queues_;
  std::map<DWORD, std::vector<MSG>> posted_;
  DWORD posting_fails_code_ = 0;
  std::set<DWORD> ignores_quit_;

  HANDLE next_handle_ = 0x400;
  std::map<HANDLE, Event> events_;

  std::optional<DWORD> clipboard_owner_thread_;
  HWND clipboard_owner_window_ = 0;
  bool clipboard_held_by_other_ = false;
  std::map<UINT, std::vector<std::uint8_t>> clipboard_;
  std::vector<UINT> clipboard_order_;
  DWORD clipboard_sequence_ = 1;
  std::map<std::u16string, UINT> registered_formats_;
  UINT next_format_ = 0xC000;

  bool high_contrast_ = false;
  std::vector<std::u16string> shell_opened_;
  std::intptr_t shell_fault_ = 0;
  std::function<void(const std::u16string&)> shell_handler_;
  std::map<KnownFolder, std::string> known_folders_;
  std::map<KnownFolder, HRESULT> known_folder_faults_;

  std::map<std::u16string, RegKey> registry_;  // key path (lower-case) -> values
  std::map<HKEY, std::u16string> open_keys_;
  HKEY next_key_ = 0x2000;
  std::map<std::pair<std::u16string, std::u16string>, LSTATUS> read_faults_;
  LSTATUS notify_fault_ = 0;
  std::vector<Watch> watches_;
};

}  // namespace ruva::win32::sim
