#pragma once
// Accessibility event hooks of our process. A raised event becomes one pending callback per
// hook that covers it, for the hook's thread; SimWin runs them inside that thread's GetMessageW.
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "win32/sim/desktop_lock.hpp"
#include "win32/win_events.hpp"

namespace ruva::win32::sim {

struct PendingWinEvent {
  HWINEVENTHOOK hook = 0;
  WINEVENTPROC callback = nullptr;
  DWORD event = 0;
  HWND hwnd = 0;
  DWORD event_thread = 0;
};

// One callback that ran: on which thread, for which window.
struct DeliveredWinEvent {
  DWORD thread = 0;
  DWORD event = 0;
  HWND hwnd = 0;
  bool operator==(const DeliveredWinEvent&) const = default;
};

class WinEventsModel {
 public:
  // `owner_thread` is the hooking thread. Only out-of-context hooks are modelled.
  HWINEVENTHOOK SetWinEventHook(const DesktopLock&, DWORD owner_thread, DWORD event_min, DWORD event_max,
                                WINEVENTPROC callback, DWORD process_id, DWORD thread_id, DWORD flags);
  // Only the hooking thread may remove its hook.
  BOOL UnhookWinEvent(const DesktopLock&, DWORD calling_thread, HWINEVENTHOOK hook);

  // Queues the callbacks of `event` about `hwnd` (of process `window_process`, thread
  // `window_thread`); answers the hooking threads that got one, to be woken.
  std::vector<DWORD> raise(const DesktopLock&, DWORD event, HWND hwnd, DWORD window_process, DWORD window_thread,
                           DWORD own_process);
  std::optional<PendingWinEvent> take(const DesktopLock&, DWORD thread);
  bool has_pending(const DesktopLock&, DWORD thread) const;
  void delivered(const DesktopLock&, DeliveredWinEvent event) { delivered_.push_back(event); }

  std::size_t live_hooks(const DesktopLock&) const { return hooks_.size(); }
  const std::vector<DeliveredWinEvent>& delivered_log(const DesktopLock&) const { return delivered_; }

 private:
  struct Hook {
    DWORD owner_thread;
    DWORD event_min, event_max;
    WINEVENTPROC callback;
    DWORD process_id, thread_id, flags;
  };
  HANDLE next_hook_ = 0x5000'0010;
  std::map<HWINEVENTHOOK, Hook> hooks_;
  std::map<DWORD, std::deque<PendingWinEvent>> pending_;
  std::vector<DeliveredWinEvent> delivered_;
};

}  // namespace ruva::win32::sim
