#pragma once
// The system's open dialog for files or one folder.
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "fw/core/types.hpp"
#include "util/result.hpp"

namespace ruva::fw::windows {

// The dialogs run on one thread of their own that stays in a single-threaded apartment, whatever
// the calling thread's COM state, and pumps its messages while it waits for the next dialog. One
// thread for all of them: Wine stops showing the dialog after some sixty threads had one each.
class OpenDialog {
 public:
  OpenDialog() = default;
  ~OpenDialog();
  OpenDialog(const OpenDialog&) = delete;
  OpenDialog& operator=(const OpenDialog&) = delete;

  // Shows the dialog and waits while the user has it (a modal dialog): the picked paths as UTF-8
  // file-system paths, nothing when the user cancelled, a failure text naming the call and its
  // HRESULT when no dialog could be shown. Options that cannot be shown fail before any dialog.
  util::Result<PickedPaths> pick(const PickOptions& options);

 private:
  util::Result<void> start();
  // Runs `job` on the dialog thread and waits for it; `run` is false when the thread has ended.
  void run_on_dialog_thread(std::function<void(bool run)> job);
  void run_thread();

  std::mutex mutex_;
  void* wake_ = nullptr;           // an auto-reset event: a job waits, or the thread should end
  std::function<void(bool)> job_;  // guarded by mutex_
  bool stopping_ = false;          // guarded by mutex_
  bool ended_ = false;             // guarded by mutex_
  long apartment_ = 0;             // CoInitializeEx's HRESULT, on the dialog thread
  std::thread thread_;
};

}  // namespace ruva::fw::windows
