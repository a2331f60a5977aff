#pragma once
// Moving a virtual clock while other threads of the process work in real time: time may jump to
// the next deadline only once nothing else can run, or a wait would end before the work that
// should have ended it. Counting yields instead bends under load, where each yield costs a slice.
// Where the threads' states cannot be read (Windows), time moves by a millisecond once the
// waiting has lasted a while, as it did before.
#if !defined(_WIN32)
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#endif

#include "util/clock.hpp"

namespace testing_support {

#if !defined(_WIN32)

// Whether every thread of this process but the caller sleeps (blocked on a lock, a condition, a
// read). A thread that was woken is runnable until it blocks again, so work handed from one
// thread to another shows as a runnable thread at every moment.
inline bool other_threads_blocked() {
  const std::string self = std::to_string(::syscall(SYS_gettid));
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const std::string tid = entry.path().filename().string();
    if (tid == self) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;  // the thread ended meanwhile
    // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    const char state = stat[close + 2];
    if (state != 'S' && state != 'D' && state != 'Z' && state != 'X') return false;
  }
  return !error;
}
#endif

// One step of a pump that drives `clock` beside threads of real time: jumps to the earliest
// waiting deadline when someone waits and nothing else could run, on two looks in a row (the
// threads are read one after another, so one look can miss a wake-up passed along between them).
// `may_move` is the caller's own condition (no outside query out, say). Returns whether time moved.
class VirtualTimePump {
 public:
  explicit VirtualTimePump(ruva::util::VirtualClock& clock) : clock_(clock) {}

  bool step(bool may_move = true) {
    quiet_looks_ = may_move && clock_.waiters() > 0 && nothing_else_runs() ? quiet_looks_ + 1 : 0;
    if (quiet_looks_ < kQuietLooks) return false;
    quiet_looks_ = 0;
#if !defined(_WIN32)
    return clock_.advance_to_next_deadline();
#else
    clock_.advance(std::chrono::milliseconds(1));
    return true;
#endif
  }

 private:
#if !defined(_WIN32)
  static constexpr int kQuietLooks = 2;
  static bool nothing_else_runs() { return other_threads_blocked(); }
#else
  static constexpr int kQuietLooks = 200;
  static bool nothing_else_runs() { return true; }
#endif
  ruva::util::VirtualClock& clock_;
  int quiet_looks_ = 0;
};

}  // namespace testing_support
