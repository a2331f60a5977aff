/*
 * Keeps simulated kernel events in a map from handle to state, used under the desktop lock that
 * callers pass in. Setting or closing an event changes the map and then wakes the lock's waiters,
 * which look the handle up again. A failed call leaves its code in the calling thread's last
 * error.
 */
#include "win32/sim/sync_model.hpp"

#include <chrono>

#include "win32/sim/threads_model.hpp"

namespace ruva::win32::sim {

HANDLE SyncModel::CreateEventW(const DesktopLock&, bool manual_reset, bool initial_state) {
  HANDLE h = next_handle_;
  next_handle_ += 4;
  events_[h] = Event{manual_reset, initial_state};
  return h;
}

bool SyncModel::exists(const DesktopLock&, HANDLE event) const { return events_.contains(event); }

bool SyncModel::signaled(const DesktopLock&, HANDLE event) const {
  auto it = events_.find(event);
  return it != events_.end() && it->second.signaled;
}

void SyncModel::signal(DesktopLock& lock, HANDLE event) {
  if (auto it = events_.find(event); it != events_.end()) {
    it->second.signaled = true;
    lock.notify_all();
  }
}

BOOL SyncModel::SetEvent(DesktopLock& lock, HANDLE event) {
  if (!events_.contains(event)) {
    ThreadsModel::set_last_error(kERROR_INVALID_HANDLE);
    return kFALSE;
  }
  signal(lock, event);
  return kTRUE;
}

BOOL SyncModel::CloseHandle(DesktopLock& lock, HANDLE handle) {
  if (events_.erase(handle) == 0) {
    ThreadsModel::set_last_error(kERROR_INVALID_HANDLE);
    return kFALSE;
  }
  lock.notify_all();  // waiters on it fail
  return kTRUE;
}

DWORD SyncModel::WaitForSingleObject(DesktopLock& lock, HANDLE handle, DWORD milliseconds) {
  // Looks the handle up at each check, because the event may be closed during the wait. A missing
  // handle ends the wait, and the lookup below then reports the failure.
  auto ready = [&] {
    auto it = events_.find(handle);
    return it == events_.end() || it->second.signaled;
  };
  bool done;
  if (milliseconds == kINFINITE) {
    lock.wait(ready);
    done = true;
  } else {
    done = lock.wait_for(std::chrono::milliseconds(milliseconds), ready);
  }
  auto it = events_.find(handle);
  if (it == events_.end()) {
    ThreadsModel::set_last_error(kERROR_INVALID_HANDLE);
    return kWAIT_FAILED;
  }
  if (!done) return kWAIT_TIMEOUT;
  // An auto-reset event lets one waiter through: the signal is consumed here, while the lock is
  // held.
  if (!it->second.manual_reset) it->second.signaled = false;
  return kWAIT_OBJECT_0;
}

}  // namespace ruva::win32::sim
