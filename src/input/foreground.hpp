#pragma once
// The external window the user worked in last, and the window tests applied to foreground
// windows. The program's own windows take the foreground whenever the user works with them, so
// reading a selection or inserting an answer must act on the window the user was in before.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "input/foreground_tracker_slot.hpp"
#include "util/guarded.hpp"
#include "util/once_slot.hpp"
#include "util/result.hpp"
#include "win32/types.hpp"

namespace ruva::input {

// Process-wide; each member has its own guard. A poisoned `last_external` is left alone by
// writers and read as empty.
struct ForegroundState {
  util::Guarded<std::optional<win32::HWND>> last_external;
  // True from the tracker's hook until its loop ended; a remembered window is handed out only
  // while it is true and the start succeeded.
  std::atomic<bool> tracking_active{false};
  // The outcome of the one start of the tracker; later starts wait for it and answer it.
  util::OnceSlot<util::Result<void>> tracker_start_result;
  std::mutex tracker_start;
  ForegroundTrackerSlot tracker_control;
};
ForegroundState& foreground_state();
// The same state, kept alive by the tracker thread, which the process never joins.
std::shared_ptr<ForegroundState> shared_foreground_state();

// Tests: a fresh foreground state while it lives.
class ScopedForegroundState {
 public:
  ScopedForegroundState();
  ~ScopedForegroundState();
  ScopedForegroundState(const ScopedForegroundState&) = delete;
  ScopedForegroundState& operator=(const ScopedForegroundState&) = delete;
  // Marks the tracker as started and running, as a test of the fallback target needs it.
  void pretend_tracking();

 private:
  std::shared_ptr<ForegroundState> previous_;
};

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
