#pragma once
// Windows that are not the test thread's: a window of another thread of ours, and another
// program's main window. SimWin makes them with its scenario controls; on Windows they are real
// windows on a thread of their own and a real child process.
#include <functional>
#include <memory>
#include <string>

#include "conformance.hpp"

namespace ruva::conformance {

// A shown top-level window on a thread of ours that pumps its own messages until the window is
// gone. Destroying the object closes the window and ends the thread.
class ThreadWindow {
 public:
  virtual ~ThreadWindow() = default;
  virtual HWND hwnd() const = 0;
  virtual DWORD thread_id() const = 0;
  virtual void minimize() = 0;
  virtual void hide() = 0;
  // The window is destroyed; its thread keeps running.
  virtual void destroy() = 0;
};
std::unique_ptr<ThreadWindow> open_thread_window(const std::u16string& class_name);

// A text editor (the system's Notepad) started by the test, with its main window shown.
class OtherProgram {
 public:
  virtual ~OtherProgram() = default;
  virtual HWND window() const = 0;
  virtual DWORD process_id() const = 0;
  virtual std::u16string image_path() const = 0;
  // The program exits, and no handle to it stays open.
  virtual void end() = 0;
};
std::unique_ptr<OtherProgram> start_other_program();
inline constexpr char16_t kOtherProgramClass[] = u"Notepad";

// The user brings `hwnd` to the front.
void user_activates(HWND hwnd);

// Whether `holds` comes true: at once on SimWin; on Windows within a short bounded poll, since
// the system finishes some changes (activation, a process's end) in its own time.
bool eventually(const std::function<bool()>& holds);

// Whether our own process runs elevated (its children run with its token).
bool own_process_elevated();

}  // namespace ruva::conformance
