#pragma once
// Top-level windows, the processes and threads that own them, the foreground window, and the
// input state (focus, caret) of a window's thread.
#include <cstdint>
#include <string>

#include "win32/types.hpp"

namespace ruva::win32 {


// The 64-bit layout: 72 bytes, the size GetGUIThreadInfo expects in cbSize.
struct GUITHREADINFO {
  DWORD cbSize = 0;
  DWORD flags = 0;
  HWND hwndActive = 0;
  HWND hwndFocus = 0;
  HWND hwndCapture = 0;
  HWND hwndMenuOwner = 0;
  HWND hwndMoveSize = 0;
  HWND hwndCaret = 0;
  RECT rcCaret;
};
inline constexpr DWORD kGuiThreadInfoSize = 72;
// GUITHREADINFO.flags: the thread is in menu mode (its menu loop takes the keyboard), with a pop-up
// menu open, or in its system menu.
inline constexpr DWORD kGUI_INMENUMODE = 0x4;
inline constexpr DWORD kGUI_SYSTEMMENUMODE = 0x8;
inline constexpr DWORD kGUI_POPUPMENUMODE = 0x10;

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
  virtual BOOL BringWindowToTop(HWND hwnd) = 0;
  // Shares (or stops sharing) the input state of thread `attach` with thread `attach_to`.
  virtual BOOL AttachThreadInput(DWORD attach, DWORD attach_to, BOOL do_attach) = 0;
  // Fails unless `info->cbSize` is kGuiThreadInfoSize and the thread exists.
  virtual BOOL GetGUIThreadInfo(DWORD thread_id, GUITHREADINFO* info) = 0;

  // A hidden message-only window of the calling thread (null on failure), for calls that need a
  // window of their own, such as owning the clipboard while writing it.
  virtual HWND CreateMessageWindow() = 0;
  // Destroys a window the calling thread created.
  virtual BOOL DestroyWindow(HWND hwnd) = 0;
};

WindowManager& window_manager();

}  // namespace ruva::win32
