#pragma once
// Our process and its threads: a Win32 thread id per real thread (assigned on first use, from
// the same numbering as the threads of simulated programs) and each thread's last error.
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "win32/sim/desktop_lock.hpp"
#include "win32/types.hpp"

namespace ruva::win32::sim {

class ThreadsModel {
 public:
  ThreadsModel();

  DWORD own_process_id() const { return own_pid_; }
  DWORD current_thread_id(const DesktopLock&);
  // A thread of a simulated program (it has no real thread behind it).
  DWORD new_thread_id(const DesktopLock&);

  // The calling real thread's last error, shared by every simulated desktop as on Windows.
  static DWORD last_error();
  static void set_last_error(DWORD code);

  // The system's message for an error code as FormatMessageW gives it (line end included), for
  // the codes the program reports; nothing for the others.
  static std::optional<std::u16string> system_message(DWORD code);

  // The file our process runs from: the real executable unless a scenario set another path.
  std::u16string executable_path(const DesktopLock&) const;
  void set_executable_path(const DesktopLock&, std::u16string path) { executable_path_ = std::move(path); }

 private:
  DWORD own_pid_;
  DWORD next_thread_id_ = 1000;
  std::map<std::thread::id, DWORD> ids_;
  std::optional<std::u16string> executable_path_;
};

}  // namespace ruva::win32::sim
