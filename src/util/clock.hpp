#pragma once
// Time source for every wait in the back-end. Tests install a VirtualClock so that waits of
// seconds or minutes take no wall time and stay deterministic.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace ruva::util {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  virtual WallTime wall_now() const = 0;

  // Waits on `cv` (with `lock` held on entry and exit) until `pred()` holds or `deadline` passes.
  // Answers the final value of `pred()`.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                          const std::function<bool()>& pred) = 0;

  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                const std::function<bool()>& pred) {
    return wait_until(lock, cv, now() + timeout, pred);
  }
  void sleep_for(Duration d);
};

class RealClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                  const std::function<bool()>& pred) override;
};

// Time moves only when `advance` is called. Every waiter is woken on each advance to re-check
// its deadline; `wait_for_waiters` lets a test block until the code under test is waiting.
class VirtualClock final : public Clock {
 public:
  VirtualClock();
  Instant now() const override;
  WallTime wall_now() const override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                  const std::function<bool()>& pred) override;

  void advance(Duration d);
  // Moves the clock to the earliest deadline anyone waits for (not back); false when nobody waits.
  bool advance_to_next_deadline();
  void set_wall(WallTime t);
  // Blocks (in real time) until at least `n` threads wait on this clock with a deadline.
  void wait_for_waiters(std::size_t n) const;
  std::size_t waiters() const;

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
    Instant deadline;
  };
  void advance_locked(Duration d, std::vector<Waiter>& to_wake);
  static void wake(const std::vector<Waiter>& to_wake);
  std::mutex notify_mutex_;  // held by advance while it wakes waiters
  mutable std::mutex mutex_;
  mutable std::condition_variable waiters_changed_;
  Instant now_;
  WallTime wall_;
  std::vector<Waiter*> waiters_;
};

// The process-wide clock; real unless a test installed another.
Clock& clock();

// Installs a clock for the lifetime of this object (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace ruva::util
