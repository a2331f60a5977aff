#pragma once
// A simulated Explorer window or the desktop (Progman, WorkerW): folder views with selected
// items (SimWin's shell views), no caret, and Ctrl+C copies the selection of the view that holds
// the focus as a CF_HDROP file list.
#include <string>
#include <vector>

#include "win32/sim/apps/app.hpp"
#include "win32/sim/shell_views_model.hpp"

namespace ruva::win32::sim::apps {

struct FileManagerSpec {
  // The selection of its one view, when `views` is empty.
  std::vector<std::u16string> selected;
  DWORD process_id = 5300;
  std::u16string class_name = u"CabinetWClass";  // "Progman" or "WorkerW" for the desktop
  // Its tabs or panes, in the shell's order.
  std::vector<ShellViewSpec> views;
};

// The CF_HDROP block for `paths`: a DROPFILES header (wide names) and the double-NUL list.
std::vector<std::uint8_t> hdrop_bytes(const std::vector<std::u16string>& paths);

class FileManager final : public SimApp {
 public:
  explicit FileManager(HWND window) : window_(window) {}

  HWND window() const { return window_; }

  void on_input(AppContext& context, const InputRecord& event) override;
  void on_menu_activation(AppContext&) override {}

 private:
  const HWND window_;
  bool ctrl_ = false;  // input thread only
};

}  // namespace ruva::win32::sim::apps
