#pragma once
// A simulated terminal: Ctrl+C interrupts the running program unless text is selected (then it
// copies it), and Shift+Insert pastes. Each kind has the window class and executable of the
// terminal it stands for.
#include <mutex>
#include <string>

#include "win32/sim/apps/app.hpp"

namespace ruva::win32::sim::apps {

enum class TerminalKind { Console, PuTTY, Mintty, WindowsTerminal };

struct TerminalSpec {
  TerminalKind kind = TerminalKind::Console;
  std::u16string selected;  // empty: nothing selected
  DWORD process_id = 5400;
};

// The kind's window class and executable path.
std::u16string terminal_class_name(TerminalKind kind);
std::u16string terminal_image_path(TerminalKind kind);

class Terminal final : public SimApp {
 public:
  Terminal(HWND window, const TerminalSpec& spec);

  HWND window() const { return window_; }
  // Ctrl+C that reached the running program.
  unsigned interrupts() const;
  // Everything pasted, in order.
  std::u16string pasted() const;

  void on_input(AppContext& context, const InputRecord& event) override;
  void on_menu_activation(AppContext&) override {}

 private:
  const HWND window_;
  const std::u16string selected_;
  mutable std::mutex mutex_;
  bool ctrl_ = false;
  bool shift_ = false;
  unsigned interrupts_ = 0;
  std::u16string pasted_;
};

}  // namespace ruva::win32::sim::apps
