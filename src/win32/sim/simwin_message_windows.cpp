// SimWin's message-only windows: hidden windows of our process, each owned by the thread that
// made it.
#include "win32/sim/simwin.hpp"

namespace ruva::win32::sim {

HWND SimWin::CreateMessageWindow() {
  if (auto failed = injected(Op::CreateMessageWindow, HWND{0})) return *failed;
  DesktopLock lock(desktop_);
  const WindowSpec spec{
      .process_id = desktop_.threads.own_process_id(), .class_name = u"Message", .visible = false};
  return desktop_.windows.add(lock, spec, desktop_.threads.current_thread_id(lock));
}

BOOL SimWin::DestroyWindow(HWND hwnd) {
  if (auto failed = injected(Op::DestroyWindow, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  if (!desktop_.windows.IsWindow(lock, hwnd)) {
    ThreadsModel::set_last_error(kERROR_INVALID_WINDOW_HANDLE);
    return kFALSE;
  }
  // "A thread cannot use DestroyWindow to destroy a window created by a different thread."
  if (desktop_.windows.GetWindowThreadProcessId(lock, hwnd, nullptr) != desktop_.threads.current_thread_id(lock)) {
    ThreadsModel::set_last_error(kERROR_ACCESS_DENIED);
    return kFALSE;
  }
  desktop_.windows.close(lock, hwnd);
  return kTRUE;
}

}  // namespace ruva::win32::sim
