#pragma once
// Top-level windows of our process and of other programs, and which one is in the foreground.
#include <map>
#include <optional>
#include <string>

#include "win32/sim/desktop_lock.hpp"
#include "win32/types.hpp"

namespace ruva::win32::sim {

struct WindowSpec {
  DWORD process_id = 0;  // 0: a window of our own process
  std::u16string class_name = u"SimWindow";
  std::u16string title;
  bool visible = true;
  bool minimized = false;
  bool class_name_readable = true;  // false: "unreadable class name", GetClassNameW fails for it
};

class WindowsModel {
 public:
  // `spec.process_id` is already resolved; `thread_id` is the window's owning thread.
  HWND add(const DesktopLock&, const WindowSpec& spec, DWORD thread_id);
  void close(const DesktopLock&, HWND hwnd);
  // The handle now names another window (its old window is gone and the number was reused).
  void reuse(const DesktopLock&, HWND hwnd, const WindowSpec& spec, DWORD thread_id);
  // The process of a thread that owns a window; nothing for a thread without windows.
  std::optional<DWORD> process_of_thread(const DesktopLock&, DWORD thread_id) const;
  // Any handle, the null window included (no window in the foreground).
  void set_foreground(const DesktopLock&, HWND hwnd);
  void set_visible(const DesktopLock&, HWND hwnd, bool visible);
  void set_minimized(const DesktopLock&, HWND hwnd, bool minimized);

  BOOL IsWindow(const DesktopLock&, HWND hwnd) const;
  BOOL IsWindowVisible(const DesktopLock&, HWND hwnd) const;
  BOOL IsIconic(const DesktopLock&, HWND hwnd) const;
  DWORD GetWindowThreadProcessId(const DesktopLock&, HWND hwnd, DWORD* process_id) const;
  int GetClassNameW(const DesktopLock&, HWND hwnd, std::u16string& class_name, int max_units) const;
  HWND GetForegroundWindow(const DesktopLock&) const;
  BOOL SetForegroundWindow(const DesktopLock&, HWND hwnd);

 private:
  struct Window {
    DWORD process_id;
    DWORD thread_id;
    std::u16string class_name;
    std::u16string title;
    bool visible;
    bool minimized;
    bool class_name_readable;
  };
  const Window* find(HWND hwnd) const;

  HWND next_hwnd_ = 0x10010;
  std::map<HWND, Window> windows_;
  HWND foreground_ = 0;
};

}  // namespace ruva::win32::sim
