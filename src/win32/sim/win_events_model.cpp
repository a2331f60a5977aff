/*
 * Matches raised window events against the registered hooks and parks a callback for each match in
 * a first-in, first-out queue belonging to the thread that set the hook. Raising fills the queues
 * and tells the caller which threads to wake; taking empties them one callback at a time. A queued
 * callback carries its hook's handle, which lets unhooking purge what is still waiting.
 */
#include "win32/sim/win_events_model.hpp"

#include <algorithm>

#include "win32/sim/threads_model.hpp"

namespace ruva::win32::sim {

HWINEVENTHOOK WinEventsModel::SetWinEventHook(const DesktopLock&, DWORD owner_thread, DWORD event_min,
                                              DWORD event_max, WINEVENTPROC callback, DWORD process_id,
                                              DWORD thread_id, DWORD flags) {
  if (callback == nullptr || event_min > event_max) {
    ThreadsModel::set_last_error(kERROR_INVALID_PARAMETER);
    return 0;
  }
  // Handles climb in steps of 0x10, so 0 stays free to mean failure.
  HWINEVENTHOOK h = next_hook_;
  next_hook_ += 0x10;
  hooks_[h] = Hook{owner_thread, event_min, event_max, callback, process_id, thread_id, flags};
  return h;
}

BOOL WinEventsModel::UnhookWinEvent(const DesktopLock&, DWORD calling_thread, HWINEVENTHOOK hook) {
  auto it = hooks_.find(hook);
  // A hook owned by another thread fails exactly like an unknown handle, and stays installed.
  if (it == hooks_.end() || it->second.owner_thread != calling_thread) {
    ThreadsModel::set_last_error(kERROR_INVALID_HANDLE);
    return kFALSE;
  }
  hooks_.erase(it);
  // Callbacks still queued for it are not delivered any more.
  for (auto& [thread, queue] : pending_)
    std::erase_if(queue, [&](const PendingWinEvent& e) { return e.hook == hook; });
  return kTRUE;
}

std::vector<DWORD> WinEventsModel::raise(const DesktopLock&, DWORD event, HWND hwnd, DWORD window_process,
                                         DWORD window_thread, DWORD own_process) {
  std::vector<DWORD> woken;
  for (const auto& [handle, hook] : hooks_) {
    // Both ends are inclusive: a hook with equal minimum and maximum catches that single event.
    if (event < hook.event_min || event > hook.event_max) continue;
    // Zero in the process or thread filter means no restriction.
    if (hook.process_id != 0 && hook.process_id != window_process) continue;
    if (hook.thread_id != 0 && hook.thread_id != window_thread) continue;
    if ((hook.flags & kWINEVENT_SKIPOWNPROCESS) && window_process == own_process) continue;
    if ((hook.flags & kWINEVENT_SKIPOWNTHREAD) && window_thread == hook.owner_thread) continue;
    pending_[hook.owner_thread].push_back(PendingWinEvent{handle, hook.callback, event, hwnd, window_thread});
    // A thread with two matching hooks gets two queued callbacks but is listed once.
    if (std::find(woken.begin(), woken.end(), hook.owner_thread) == woken.end()) woken.push_back(hook.owner_thread);
  }
  return woken;
}

std::optional<PendingWinEvent> WinEventsModel::take(const DesktopLock&, DWORD thread) {
  auto it = pending_.find(thread);
  // A drained queue stays in the map, so a missing entry and an empty one both mean nothing is
  // waiting.
  if (it == pending_.end() || it->second.empty()) return std::nullopt;
  PendingWinEvent next = it->second.front();
  it->second.pop_front();
  return next;
}

bool WinEventsModel::has_pending(const DesktopLock&, DWORD thread) const {
  auto it = pending_.find(thread);
  return it != pending_.end() && !it->second.empty();
}

}  // namespace ruva::win32::sim
