#pragma once
// Kernel events: manual- or auto-reset, waited on with the injected clock's time.
#include <map>

#include "win32/sim/desktop_lock.hpp"
#include "win32/sync.hpp"

namespace ruva::win32::sim {

class SyncModel {
 public:
  HANDLE CreateEventW(const DesktopLock&, bool manual_reset, bool initial_state);
  BOOL SetEvent(DesktopLock&, HANDLE event);
  BOOL CloseHandle(DesktopLock&, HANDLE handle);
  DWORD WaitForSingleObject(DesktopLock&, HANDLE handle, DWORD milliseconds);

  bool exists(const DesktopLock&, HANDLE event) const;
  // Sets `event` if it (still) exists.
  void signal(DesktopLock&, HANDLE event);
  // Whether `event` exists and is set (a check, not a wait: the signal stays).
  bool signaled(const DesktopLock&, HANDLE event) const;

 private:
  struct Event {
    bool manual_reset;
    bool signaled;
  };

  HANDLE next_handle_ = 0x400;
  std::map<HANDLE, Event> events_;
};

}  // namespace ruva::win32::sim
