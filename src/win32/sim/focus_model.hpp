#pragma once
// Input state shared between threads: which threads' input is attached (with a log of every
// attach and detach asked for), the focus and caret window of each GUI thread, and the policy by
// which Windows lets a program take the foreground.
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "win32/sim/desktop_lock.hpp"
#include "win32/window_manager.hpp"

namespace ruva::win32::sim {

enum class ForegroundPolicy {
  // Windows' foreground lock: a call succeeds when there is no foreground window, when the caller's
  // process owns it, or when the caller's thread shares input with its thread (AttachThreadInput).
  // The user's last input is not modelled as a grant.
  Lock,
  Allow,         // every SetForegroundWindow succeeds (the user's system lets every program in)
  AttachedOnly,  // only from a thread attached to the foreground window's thread
  Deny,          // none succeeds (the taskbar button flashes instead)
};

struct AttachCall {
  DWORD from = 0;
  DWORD to = 0;
  bool attach = false;
  bool succeeded = false;
  bool operator==(const AttachCall&) const = default;
};

class FocusModel {
 public:
  ForegroundPolicy policy(const DesktopLock&) const { return policy_; }
  void set_policy(const DesktopLock&, ForegroundPolicy policy) { policy_ = policy; }

  // Records the call; `refusal` is the error Windows answers for this pair (0: none).
  BOOL AttachThreadInput(const DesktopLock&, DWORD from, DWORD to, bool attach, DWORD refusal);
  bool attached(const DesktopLock&, DWORD a, DWORD b) const;
  const std::vector<AttachCall>& attach_log(const DesktopLock&) const { return log_; }
  std::size_t attachments(const DesktopLock&) const { return attached_.size(); }

  // The focus and caret windows of a GUI thread (0: none).
  void set_thread_focus(const DesktopLock&, DWORD thread, HWND focus, HWND caret);
  void fill(const DesktopLock&, DWORD thread, GUITHREADINFO& info) const;

 private:
  ForegroundPolicy policy_ = ForegroundPolicy::Lock;
  std::set<std::pair<DWORD, DWORD>> attached_;  // ordered pairs as asked (from, to)
  std::vector<AttachCall> log_;
  std::map<DWORD, std::pair<HWND, HWND>> focus_;  // thread -> focus, caret
};

}  // namespace ruva::win32::sim
