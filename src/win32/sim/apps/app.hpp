#pragma once
// A simulated application: it owns a window and handles the keyboard input (and mouse buttons)
// that reaches it while that window is in the foreground. Handlers run on SimWin's input thread with the desktop
// locked; they reach the rest of the desktop only through their AppContext.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/clock.hpp"
#include "win32/sim/desktop_lock.hpp"
#include "win32/sim/input_model.hpp"

namespace ruva::win32::sim {
class Desktop;
}

namespace ruva::win32::sim::apps {

// What an application may do while it handles input: use the clipboard as its own window and
// thread (another program than ours).
class AppContext {
 public:
  AppContext(Desktop& desktop, const DesktopLock& lock, HWND window);

  HWND window() const { return window_; }
  bool open_clipboard();
  // Opens it with another window as the owner (0: none), as an application may.
  bool open_clipboard_as(HWND owner);
  void close_clipboard();
  // Empties the clipboard, making this window its owner.
  bool empty_clipboard();
  bool set_clipboard(UINT format, const std::vector<std::uint8_t>& bytes);
  std::optional<std::vector<std::uint8_t>> clipboard_data(UINT format);
  UINT register_clipboard_format(const std::u16string& name);
  // The file-system paths selected in this window's shell view that holds the focus (else its
  // first visible view): what Explorer copies.
  std::vector<std::u16string> shell_selection();
  // Runs `work` for this window once `delay` passed on util::clock(): SimWin runs due work when
  // the program next opens the clipboard or reads its sequence number; a closed window's is dropped.
  void after(util::Clock::Duration delay, std::function<void(AppContext&)> work);
  // The application closes its window (its work still to come is dropped).
  void close_window();

 private:
  Desktop& desktop_;
  const DesktopLock& lock_;
  HWND window_;
  DWORD thread_;
};

class SimApp {
 public:
  virtual ~SimApp() = default;
  // A key or character that reached the application (its window is in the foreground).
  virtual void on_input(AppContext& context, const InputRecord& event) = 0;
  // The shell activated the application's menu bar (a lone Alt tap).
  virtual void on_menu_activation(AppContext& context) = 0;
  // The user pressed or let go of a mouse button in the application's window.
  virtual void on_button(AppContext&, const InputRecord&) {}
};

}  // namespace ruva::win32::sim::apps
