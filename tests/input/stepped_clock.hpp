#pragma once
// A clock for code that runs on one other thread and waits on util::clock(): each time that
// thread waits, `run` moves time straight to its deadline, so every wait ends exactly when it is
// due and the timings a test reads are exact.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include "util/clock.hpp"

namespace testing_support {

class SteppedClock final : public ruva::util::Clock {
 public:
  Instant now() const override { return Instant(Duration(ticks_.load())); }
  WallTime wall_now() const override { return WallTime{}; }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                  const std::function<bool()>& pred) override {
    {
      std::lock_guard g(mutex_);
      waiter_ = Waiter{lock.mutex(), &cv, deadline, false};
    }
    changed_.notify_all();
    while (!pred() && now() < deadline) cv.wait(lock);
    // Leave without holding `lock`, and only while `run` is not notifying, so that `run` never
    // touches this caller's mutex after we return.
    lock.unlock();
    {
      std::lock_guard g(mutex_);
      waiter_.reset();
    }
    lock.lock();
    return pred();
  }

  void advance(Duration d) { ticks_ += d.count(); }

  // Runs on the test's thread each time the other thread waits, before its wait ends: a test
  // uses it to act at a point of the other thread's work (the waiting thread is not notified yet).
  std::function<void()> on_wait;
  // Inside `on_wait`: how long the waiting thread is about to wait (what the jump will skip).
  Duration waiting_for() const { return waiter_ ? waiter_->deadline - now() : Duration{}; }

  // Moves time to each deadline the other thread waits for until `done` is ready; answers it.
  template <class T>
  T run(std::future<T>& done) {
    for (;;) {
      if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return done.get();
      std::unique_lock g(mutex_);
      if (!changed_.wait_for(g, std::chrono::milliseconds(2), [&] { return waiter_ && !waiter_->moved; })) continue;
      waiter_->moved = true;
      if (on_wait) on_wait();
      if (waiter_->deadline > now()) ticks_ = waiter_->deadline.time_since_epoch().count();
      std::lock_guard w(*waiter_->mutex);
      waiter_->cv->notify_all();
    }
  }

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
    Instant deadline;
    bool moved;
  };
  std::atomic<Duration::rep> ticks_{Duration(std::chrono::hours(1000)).count()};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Waiter> waiter_;
};

}  // namespace testing_support
