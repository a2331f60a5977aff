#pragma once
// A simulated Explorer window or the desktop (Progman, WorkerW): selected files, no caret, and
// Ctrl+C copies the selection as a CF_HDROP file list.
#include <mutex>
#include <string>
#include <vector>

#include "win32/sim/apps/app.hpp"

namespace ruva::win32::sim::apps {

struct FileManagerSpec {
  std::vector<std::u16string> selected;
  DWORD process_id = 5300;
  std::u16string class_name = u"CabinetWClass";  // "Progman" or "WorkerW" for the desktop
};

// The CF_HDROP block for `paths`: a DROPFILES header (wide names) and the double-NUL list.
std::vector<std::uint8_t> hdrop_bytes(const std::vector<std::u16string>& paths);

class FileManager final : public SimApp {
 public:
  FileManager(HWND window, const FileManagerSpec& spec);

  HWND window() const { return window_; }
  void select(std::vector<std::u16string> paths);

  void on_input(AppContext& context, const InputRecord& event) override;
  void on_menu_activation(AppContext&) override {}

 private:
  const HWND window_;
  mutable std::mutex mutex_;
  std::vector<std::u16string> selected_;
  bool ctrl_ = false;
};

}  // namespace ruva::win32::sim::apps
