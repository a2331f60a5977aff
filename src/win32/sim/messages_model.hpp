#pragma once
// Per-thread message queues. A thread gets its queue the first time it reads from it; posting
// to a thread without one fails, as on Windows.
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "win32/messages.hpp"
#include "win32/sim/desktop_lock.hpp"

namespace ruva::win32::sim {

// Wakes a thread waiting in GetMessageW so that SimWin runs the event callbacks queued for it;
// never handed to the program, never listed in posted_to.
inline constexpr UINT kSimWinWakeMessage = 0xFFFF'FF01;

class MessagesModel {
 public:
  BOOL PostThreadMessageW(DesktopLock&, DWORD thread_id, UINT msg, WPARAM w, LPARAM l);
  // `self` is the calling thread; waits (lock released) for a message in the filter.
  BOOL GetMessageW(DesktopLock&, DWORD self, MSG* msg, UINT min, UINT max);
  // GetMessageW that also returns nothing as soon as `interrupted()` holds (checked with the lock
  // held whenever the desktop changes): calls sent to the thread, such as hook calls, run inside
  // its GetMessageW before any posted message.
  std::optional<BOOL> GetMessageW_or(DesktopLock&, DWORD self, MSG* msg, UINT min, UINT max,
                                     const std::function<bool()>& interrupted);
  BOOL PeekMessageW(DesktopLock&, DWORD self, MSG* msg, UINT min, UINT max, bool remove);
  void PostQuitMessage(DesktopLock&, DWORD self, int exit_code);
  // Puts kSimWinWakeMessage into the thread's queue, when it has one.
  void wake(DesktopLock&, DWORD thread_id);

  // WM_QUIT posted to that thread is accepted and then dropped.
  void set_ignores_quit(const DesktopLock&, DWORD thread_id, bool ignores);
  // Messages posted to `thread_id` so far, WM_QUIT included (whether or not delivered).
  std::vector<MSG> posted_to(const DesktopLock&, DWORD thread_id) const;
  bool has_queue(const DesktopLock&, DWORD thread_id) const;

 private:
  struct Queue {
    std::deque<MSG> messages;
    bool quit_posted = false;
    int quit_code = 0;
  };
  Queue& queue_of(DesktopLock& lock, DWORD self);

  std::map<DWORD, Queue> queues_;
  std::map<DWORD, std::vector<MSG>> posted_;
  std::set<DWORD> ignores_quit_;
};

}  // namespace ruva::win32::sim
