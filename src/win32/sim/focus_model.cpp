/*
 * Keeps the attached thread pairs and the focus and caret of each thread, and logs each attach or
 * detach request whether or not it succeeds.
 */
#include "win32/sim/focus_model.hpp"

#include "win32/sim/threads_model.hpp"

namespace ruva::win32::sim {

BOOL FocusModel::AttachThreadInput(const DesktopLock&, DWORD from, DWORD to, bool attach, DWORD refusal) {
  const auto pair = std::make_pair(from, to);
  bool ok;
  if (refusal != 0) {
    ThreadsModel::set_last_error(refusal);
    ok = false;
  } else if (attach) {
    // Insertion fails for a pair that is already attached, so attaching twice is an error and does
    // not nest.
    ok = attached_.insert(pair).second;
    if (!ok) ThreadsModel::set_last_error(kERROR_INVALID_PARAMETER);
  } else {
    ok = attached_.erase(pair) != 0;
    if (!ok) ThreadsModel::set_last_error(kERROR_INVALID_PARAMETER);
  }
  log_.push_back(AttachCall{from, to, attach, ok});
  return ok ? kTRUE : kFALSE;
}

bool FocusModel::attached(const DesktopLock&, DWORD a, DWORD b) const {
  // Sharing input works both ways, but a detach must name the pair in the order it was attached.
  return attached_.contains({a, b}) || attached_.contains({b, a});
}

void FocusModel::set_thread_focus(const DesktopLock&, DWORD thread, HWND focus, HWND caret) {
  focus_[thread] = {focus, caret};
}

void FocusModel::fill(const DesktopLock&, DWORD thread, GUITHREADINFO& info) const {
  // A thread with no recorded focus leaves the caller's structure as it was.
  if (auto it = focus_.find(thread); it != focus_.end()) {
    info.hwndFocus = it->second.first;
    info.hwndCaret = it->second.second;
  }
}

}  // namespace ruva::win32::sim
