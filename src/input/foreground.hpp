#pragma once
// The external window the user worked in last, and the window tests applied to foreground
// windows. The program's own windows take the foreground whenever the user works with them, so
// reading a selection or inserting an answer must act on the window the user was in before.
#include <atomic>
#include <optional>
#include <string>

#include "util/guarded.hpp"
#include "win32/types.hpp"

namespace ruva::input {

// Process-wide; each member has its own guard. A poisoned `last_external` is left alone by
// writers and read as empty.
struct ForegroundState {
  util::Guarded<std::optional<win32::HWND>> last_external;
  // True while the foreground tracker runs; a remembered window is handed out only then.
  std::atomic<bool> tracking_active{false};
};
ForegroundState& foreground_state();

// Window tests: they never fail; a null, closed or unreadable window gives false or nothing.
bool is_foreign_process_window(win32::HWND hwnd);
bool is_window_usable(win32::HWND hwnd);
// The class name as the system gives it (at most 128 UTF-16 units, unpaired surrogates as U+FFFD).
std::optional<std::string> window_class_name(win32::HWND hwnd);
// The taskbar, the notification area and its overflow windows.
bool is_shell_window(win32::HWND hwnd);

// Keeps `hwnd` as the last external window when it belongs to another process and is no taskbar window.
void remember_external_foreground(win32::HWND hwnd);
// The remembered window while tracking runs and it is still usable, foreign and neither a
// taskbar nor the desktop; a window whose class cannot be read is handed out too.
std::optional<win32::HWND> last_external_window();

// The foreground window as the system names it (it may be one of our own), after offering it
// to remember_external_foreground.
std::optional<win32::HWND> foreground_window_raw();
// The foreground window when it is a usable external one; else last_external_window.
std::optional<win32::HWND> foreground_window_usable();

}  // namespace ruva::input
