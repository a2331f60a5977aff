/*
 * Supplies the current time and timed waits through one replaceable process-wide clock. The real
 * clock hands waits to the condition variable, while the virtual one keeps a list of waiters and
 * moves only on request. An advance changes the time under the state mutex, releases it, then
 * wakes the waiters, who compare their deadlines again. Where both are held, the notify mutex is
 * taken before the state mutex.
 */
#include "util/clock.hpp"

#include <algorithm>
#include <atomic>

namespace ruva::util {

namespace {
RealClock real_clock;
std::atomic<Clock*> current{&real_clock};
}  // namespace

Clock& clock() { return *current.load(std::memory_order_acquire); }

// The earlier clock is kept and put back on destruction, so nested scopes must end in reverse
// order. The installed clock is not owned and must outlive the scope.
ScopedClock::ScopedClock(Clock& c) : previous_(current.exchange(&c)) {}
ScopedClock::~ScopedClock() { current.store(previous_); }

void Clock::sleep_for(Duration d) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  // The condition never holds, so only the deadline ends the sleep; on a virtual clock that takes
  // an advance from another thread.
  wait_until(lock, cv, now() + d, [] { return false; });
}

bool RealClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                           const std::function<bool()>& pred) {
  return cv.wait_until(lock, deadline, pred);
}

VirtualClock::VirtualClock()
    : now_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1000)),
      wall_(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}) {}

Clock::Instant VirtualClock::now() const {
  std::lock_guard g(mutex_);
  return now_;
}

Clock::WallTime VirtualClock::wall_now() const {
  std::lock_guard g(mutex_);
  return wall_;
}

bool VirtualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                              const std::function<bool()>& pred) {
  // This entry lives on the stack and the list holds its address, so it has to be removed before
  // returning.
  Waiter self{lock.mutex(), &cv, deadline};
  {
    std::lock_guard g(mutex_);
    waiters_.push_back(&self);
  }
  waiters_changed_.notify_all();
  // `advance` takes the waiter's mutex before notifying, so a deadline check made under `lock`
  // cannot miss an advance that happens before `cv.wait` releases it.
  while (!pred() && now() < deadline) cv.wait(lock);
  // Leave the list only while no advance is notifying, and without holding `lock`, so that
  // `advance` never touches this caller's mutex or condition variable after we return.
  lock.unlock();
  {
    std::lock_guard n(notify_mutex_);
    std::lock_guard g(mutex_);
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
  }
  waiters_changed_.notify_all();
  lock.lock();
  // Asked again because the lock was dropped meanwhile: the state may have changed, and a wait
  // that ran out of time can still answer true.
  return pred();
}

void VirtualClock::advance(Duration d) {
  std::lock_guard n(notify_mutex_);
  std::vector<Waiter> to_wake;
  {
    std::lock_guard g(mutex_);
    advance_locked(d, to_wake);
  }
  wake(to_wake);
}

bool VirtualClock::advance_to_next_deadline() {
  std::lock_guard n(notify_mutex_);
  std::vector<Waiter> to_wake;
  {
    std::lock_guard g(mutex_);
    if (waiters_.empty()) return false;
    Instant next = waiters_.front()->deadline;
    for (auto* w : waiters_) next = std::min(next, w->deadline);
    // With the time at 10 s and deadlines at 12 s and 15 s this moves 2 s. A deadline already
    // passed gives zero, which still wakes the waiters.
    advance_locked(std::max(next - now_, Duration::zero()), to_wake);
  }
  wake(to_wake);
  return true;
}

void VirtualClock::advance_locked(Duration d, std::vector<Waiter>& to_wake) {
  now_ += d;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  // Copies, so that waking can go on after the state mutex is released; the notify mutex, still
  // held, keeps the waiters from leaving meanwhile.
  for (auto* w : waiters_) to_wake.push_back(*w);
}

void VirtualClock::wake(const std::vector<Waiter>& to_wake) {
  for (const auto& w : to_wake) {
    // Whoever advances the clock must not hold a waiter's mutex, or this line deadlocks.
    std::lock_guard g(*w.mutex);
    w.cv->notify_all();
  }
}

void VirtualClock::set_wall(WallTime t) {
  std::lock_guard g(mutex_);
  wall_ = t;
}

void VirtualClock::wait_for_waiters(std::size_t n) const {
  std::unique_lock lock(mutex_);
  waiters_changed_.wait(lock, [&] { return waiters_.size() >= n; });
}

std::size_t VirtualClock::waiters() const {
  std::lock_guard g(mutex_);
  return waiters_.size();
}

}  // namespace ruva::util
