#pragma once
// Low-level keyboard hooks. The input thread hands each event to the newest hook as a call queued
// for the hook's installing thread, which runs it inside its GetMessageW; the input thread waits
// for the answer up to the hook time-out. Older hooks see the event only when a newer one passes
// it on with CallNextHookEx. A nonzero answer withholds the event from the key state, hot keys,
// the shell and the application. A hook that misses the time-out is passed over for that event
// (the next one is called instead) and removed silently, as Windows 7 and later do.
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "win32/hooks.hpp"
#include "win32/sim/desktop_lock.hpp"
#include "win32/sim/input_model.hpp"

namespace ruva::win32::sim {

inline constexpr auto kDefaultHookTimeout = std::chrono::milliseconds(300);
inline constexpr unsigned kHookMissesBeforeRemoval = 1;

struct HookCall {
  HHOOK hook = 0;
  HOOKPROC proc = nullptr;
  WPARAM message = 0;
  KBDLLHOOKSTRUCT data;
  bool done = false;
  LRESULT result = 0;
};

class HooksModel {
 public:
  HHOOK install(const DesktopLock&, DWORD thread, HOOKPROC proc, HMODULE module);
  BOOL remove(const DesktopLock&, HHOOK hook);

  struct Hook {
    HHOOK handle = 0;
    DWORD thread = 0;
    HOOKPROC proc = nullptr;
    unsigned misses = 0;
    HMODULE module = 0;  // as the installer named it
  };
  // The installed hooks in calling order (the newest first).
  std::vector<Hook> chain(const DesktopLock&) const;
  // The hooks after `hook` in calling order (none when `hook` is not installed any more).
  std::vector<Hook> chain_after(const DesktopLock&, HHOOK hook) const;
  std::size_t installed(const DesktopLock&) const { return hooks_.size(); }

  // The tick count: the injected clock in milliseconds, wrapping as Windows' does.
  static DWORD tick_count();
  // What a hook is called with for `event`, with the key state before the event and the event's
  // own time (InputRecord::time), however long it waited in the stream.
  static HookCall call_for(const DesktopLock& lock, const InputModel& input, const InputRecord& event);
  // Queues `call` for the hook's thread; the input thread then waits for `done`.
  void queue(const DesktopLock&, DWORD thread, std::shared_ptr<HookCall> call);
  bool has_call(const DesktopLock&, DWORD thread) const;
  std::shared_ptr<HookCall> take_call(const DesktopLock&, DWORD thread);
  // The hook answered in time, or missed: a call it never started is dropped, and the hook is
  // removed after kHookMissesBeforeRemoval misses in a row.
  void answered(const DesktopLock&, HHOOK hook);
  void missed(const DesktopLock&, HHOOK hook, DWORD thread, const std::shared_ptr<HookCall>& call);

  util::Clock::Duration timeout(const DesktopLock&) const { return timeout_; }
  void set_timeout(const DesktopLock&, util::Clock::Duration timeout) { timeout_ = timeout; }

 private:
  std::vector<Hook> hooks_;  // installation order
  HHOOK next_handle_ = 0x7000;
  std::map<DWORD, std::deque<std::shared_ptr<HookCall>>> calls_;
  util::Clock::Duration timeout_ = kDefaultHookTimeout;
};

}  // namespace ruva::win32::sim
