#pragma once
// The simulated desktop's one lock. Area-model methods that touch the desktop's state take a
// DesktopLock as their first parameter, so holding the lock is part of their signature: a
// `const DesktopLock&` to read or change state, a `DesktopLock&` to wait or to wake waiters.
#include <condition_variable>
#include <functional>
#include <mutex>

#include "util/clock.hpp"

namespace ruva::win32::sim {

class Desktop;

class DesktopLock {
 public:
  explicit DesktopLock(const Desktop& desktop);
  DesktopLock(const DesktopLock&) = delete;
  DesktopLock& operator=(const DesktopLock&) = delete;

  // Releases the lock until `ready()` holds (checked with the lock held).
  void wait(const std::function<bool()>& ready);
  // The same, giving up after `timeout` on the injected clock; answers the final `ready()`.
  bool wait_for(util::Clock::Duration timeout, const std::function<bool()>& ready);
  // Wakes every waiter to check again; call after a change someone may be waiting for.
  void notify_all();

 private:
  std::unique_lock<std::mutex> lock_;
  std::condition_variable& changed_;
};

}  // namespace ruva::win32::sim
