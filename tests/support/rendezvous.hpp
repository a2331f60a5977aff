#pragma once
// Lets a number of threads start together, for the tests of what happens at once. Not std::latch:
// the Windows build's libstdc++ waits on atomics without a futex, and under Wine such a wait once
// missed its wake-up and kept a test waiting until it was killed.
#include <condition_variable>
#include <mutex>

namespace testing_support {

class Rendezvous {
 public:
  explicit Rendezvous(int parties) : parties_(parties) {}

  // Returns once all parties arrived.
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (++arrived_ == parties_) all_arrived_.notify_all();
    all_arrived_.wait(lock, [this] { return arrived_ >= parties_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_arrived_;
  const int parties_;
  int arrived_ = 0;
};

}  // namespace testing_support
