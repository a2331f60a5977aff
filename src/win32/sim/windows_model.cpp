/*
 * Keeps the simulated windows in a table keyed by handle, with the foreground handle stored beside
 * it, and answers Win32-style queries from the two. Queries look the handle up first; those for
 * the thread or class name report failure by returning 0 and setting the last error through
 * ThreadsModel. Since the foreground is a separate value, closing a window has to clear it too.
 */
#include "win32/sim/windows_model.hpp"

#include "win32/sim/threads_model.hpp"

namespace ruva::win32::sim {

HWND WindowsModel::add(const DesktopLock&, const WindowSpec& spec, DWORD thread_id) {
  HWND h = next_hwnd_;
  next_hwnd_ += 0x10;
  windows_[h] = Window{spec.process_id, thread_id,    spec.class_name,
                       spec.title,      spec.visible, spec.minimized, spec.class_name_readable};
  return h;
}

void WindowsModel::close(const DesktopLock&, HWND hwnd) {
  windows_.erase(hwnd);
  if (foreground_ == hwnd) foreground_ = 0;
}

// Overwrites the whole record under an existing handle, so a holder of that handle now sees a
// different window. The foreground is untouched: if the handle had it, the new window has it.
void WindowsModel::reuse(const DesktopLock&, HWND hwnd, const WindowSpec& spec, DWORD thread_id) {
  windows_[hwnd] = Window{spec.process_id, thread_id,    spec.class_name,
                          spec.title,      spec.visible, spec.minimized, spec.class_name_readable};
}

std::optional<DWORD> WindowsModel::process_of_thread(const DesktopLock&, DWORD thread_id) const {
  // Ownership is inferred from windows, so a thread without one yields no answer.
  for (const auto& [hwnd, window] : windows_)
    if (window.thread_id == thread_id) return window.process_id;
  return std::nullopt;
}

// Stores the handle unchecked, unlike SetForegroundWindow, which refuses one that is not in the
// table.
void WindowsModel::set_foreground(const DesktopLock&, HWND hwnd) { foreground_ = hwnd; }

void WindowsModel::set_visible(const DesktopLock&, HWND hwnd, bool visible) {
  if (auto it = windows_.find(hwnd); it != windows_.end()) it->second.visible = visible;
}

void WindowsModel::set_minimized(const DesktopLock&, HWND hwnd, bool minimized) {
  if (auto it = windows_.find(hwnd); it != windows_.end()) it->second.minimized = minimized;
}

// The result points into the table, so it must not be used after the window is closed.
const WindowsModel::Window* WindowsModel::find(HWND hwnd) const {
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : &it->second;
}

BOOL WindowsModel::IsWindow(const DesktopLock&, HWND hwnd) const { return find(hwnd) ? kTRUE : kFALSE; }

BOOL WindowsModel::IsWindowVisible(const DesktopLock&, HWND hwnd) const {
  auto* w = find(hwnd);
  return w && w->visible ? kTRUE : kFALSE;
}

BOOL WindowsModel::IsIconic(const DesktopLock&, HWND hwnd) const {
  auto* w = find(hwnd);
  return w && w->minimized ? kTRUE : kFALSE;
}

DWORD WindowsModel::GetWindowThreadProcessId(const DesktopLock&, HWND hwnd, DWORD* process_id) const {
  auto* w = find(hwnd);
  if (!w) {
    ThreadsModel::set_last_error(kERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The output is optional, and is left unwritten when the window is unknown.
  if (process_id) *process_id = w->process_id;
  return w->thread_id;
}

int WindowsModel::GetClassNameW(const DesktopLock&, HWND hwnd, std::u16string& class_name, int max_units) const {
  auto* w = find(hwnd);
  if (!w) {
    ThreadsModel::set_last_error(kERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!w->class_name_readable) {
    ThreadsModel::set_last_error(kERROR_ACCESS_DENIED);
    return 0;
  }
  if (max_units <= 0) {
    ThreadsModel::set_last_error(kERROR_INVALID_PARAMETER);
    return 0;
  }
  // One unit is reserved for the terminating null: with max_units 5, "Notepad" becomes "Note" and
  // 4 is returned. With max_units 1 the name is empty and the result is 0, without an error being
  // set.
  class_name = w->class_name.substr(0, static_cast<std::size_t>(max_units - 1));
  return static_cast<int>(class_name.size());
}

HWND WindowsModel::GetForegroundWindow(const DesktopLock&) const { return foreground_; }

BOOL WindowsModel::SetForegroundWindow(const DesktopLock&, HWND hwnd) {
  if (!find(hwnd)) return kFALSE;
  foreground_ = hwnd;
  return kTRUE;
}

}  // namespace ruva::win32::sim
