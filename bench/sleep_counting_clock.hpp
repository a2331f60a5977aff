#pragma once
// The real clock, summing how long each thread waited in it, so a benchmark can report a
// call's time beyond the waits it is specified to make.
#include <chrono>
#include <utility>

#include "util/clock.hpp"

namespace ruva::bench {

class SleepCountingClock final : public util::Clock {
 public:
  Instant now() const override { return real_.now(); }
  WallTime wall_now() const override { return real_.wall_now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                  const std::function<bool()>& pred) override {
    const auto start = std::chrono::steady_clock::now();
    bool done = real_.wait_until(lock, cv, deadline, pred);
    slept_ += std::chrono::steady_clock::now() - start;
    return done;
  }
  static Duration take_slept() { return std::exchange(slept_, Duration::zero()); }

 private:
  util::RealClock real_;
  static thread_local Duration slept_;
};
inline thread_local util::Clock::Duration SleepCountingClock::slept_{};

}  // namespace ruva::bench
