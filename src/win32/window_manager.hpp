#pragma once
// Top-level windows, the processes and threads that own them, and the foreground window.
#include <string>

#include "win32/types.hpp"

namespace ruva::win32 {

class WindowManager {
 public:
  virtual ~WindowManager() = default;

  virtual BOOL IsWindow(HWND hwnd) = 0;
  virtual BOOL IsWindowVisible(HWND hwnd) = 0;
  virtual BOOL IsIconic(HWND hwnd) = 0;
  // Answers the owning thread id (0 on failure) and stores the process id when asked.
  virtual DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) = 0;
  // Copies at most `max_units - 1` UTF-16 units; answers the number copied, 0 on failure.
  virtual int GetClassNameW(HWND hwnd, std::u16string& class_name, int max_units) = 0;
  virtual HWND GetForegroundWindow() = 0;
  virtual BOOL SetForegroundWindow(HWND hwnd) = 0;
};

WindowManager& window_manager();

}  // namespace ruva::win32
