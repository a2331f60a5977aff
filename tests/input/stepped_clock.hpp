#pragma once
// A clock for code that runs on other threads and waits on util::clock(): each time a thread
// starts a wait, `run` moves time straight to its deadline, so every wait ends exactly when it is
// due and the timings a test reads are exact. A wait the test parks (say the 2 s of a deferred
// clipboard restore) is left alone until the test releases it, so that it cannot jump the clock
// while the work the test measures still runs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <list>
#include <mutex>

#include "util/clock.hpp"

namespace testing_support {

class SteppedClock final : public ruva::util::Clock {
 public:
  Instant now() const override { return Instant(Duration(ticks_.load())); }
  WallTime wall_now() const override { return WallTime{}; }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                  const std::function<bool()>& pred) override {
    std::list<Waiter>::iterator me;
    {
      std::lock_guard g(mutex_);
      const Duration length = deadline - now();
      me = waiters_.insert(waiters_.end(), Waiter{lock.mutex(), &cv, deadline, false, park_ && park_(length)});
    }
    changed_.notify_all();
    while (!pred() && now() < deadline) cv.wait(lock);
    // Leave without holding `lock`, and only while `run` is not notifying this wait, so that
    // `run` never touches this caller's mutex after we return.
    lock.unlock();
    {
      std::unique_lock g(mutex_);
      changed_.wait(g, [&] { return notifying_ != &*me; });
      waiters_.erase(me);
    }
    lock.lock();
    return pred();
  }

  void advance(Duration d) { ticks_ += d.count(); }

  // Waits of a length `park` answers true for are not moved until `release_parked`. Set it before
  // the threads that wait start.
  void set_park(std::function<bool(Duration)> park) {
    std::lock_guard g(mutex_);
    park_ = std::move(park);
  }
  // Blocks (in real time) until `n` waits are parked.
  void wait_for_parked(std::size_t n) {
    std::unique_lock g(mutex_);
    changed_.wait(g, [&] {
      return static_cast<std::size_t>(std::count_if(waiters_.begin(), waiters_.end(),
                                                    [](const Waiter& w) { return w.parked; })) >= n;
    });
  }
  // Lets every parked wait be moved, and parks no later one until `set_park` again.
  void release_parked() {
    {
      std::lock_guard g(mutex_);
      park_ = nullptr;
      for (auto& waiter : waiters_) waiter.parked = false;
    }
    changed_.notify_all();
  }

  // Runs on the test's thread before each wait is moved: the work that takes no time on this clock
  // finishes first (a simulated desktop handles the input already sent, as a prompt target would).
  std::function<void()> before_move;
  // Runs on the test's thread each time a wait is moved, before it ends: a test uses it to act at
  // a point of the other thread's work (the waiting thread is not notified yet).
  std::function<void()> on_wait;
  // Inside `on_wait`: how long the waiting thread is about to wait (what the jump will skip).
  Duration waiting_for() const { return moving_ ? moving_->deadline - now() : Duration{}; }

  // Moves time to the deadline of each wait that starts (the earliest first) until `done` is
  // ready; answers it.
  template <class T>
  T run(std::future<T>& done) {
    for (;;) {
      if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return done.get();
      std::unique_lock g(mutex_);
      Waiter* next = nullptr;
      if (!changed_.wait_for(g, std::chrono::milliseconds(2), [&] { return (next = next_to_move()) != nullptr; }))
        continue;
      if (before_move) {
        g.unlock();
        before_move();
        g.lock();
        next = next_to_move();  // the work may have ended or started waits
        if (!next) continue;
      }
      next->moved = true;
      moving_ = next;
      if (on_wait) on_wait();
      moving_ = nullptr;
      if (next->deadline > now()) ticks_ = next->deadline.time_since_epoch().count();
      // The waiter's mutex is taken without ours: a thread that holds it may be starting a wait,
      // which takes ours. `notifying_` keeps the waiter listed (and its mutex alive) meanwhile.
      notifying_ = next;
      g.unlock();
      {
        std::lock_guard w(*next->mutex);
        next->cv->notify_all();
      }
      g.lock();
      notifying_ = nullptr;
      g.unlock();
      changed_.notify_all();
    }
  }

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
    Instant deadline;
    bool moved;
    bool parked;
  };

  Waiter* next_to_move() {
    Waiter* next = nullptr;
    for (auto& waiter : waiters_)
      if (!waiter.moved && !waiter.parked && (!next || waiter.deadline < next->deadline)) next = &waiter;
    return next;
  }

  std::atomic<Duration::rep> ticks_{Duration(std::chrono::hours(1000)).count()};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Waiter> waiters_;
  Waiter* moving_ = nullptr;
  Waiter* notifying_ = nullptr;
  std::function<bool(Duration)> park_;
};

}  // namespace testing_support
