#pragma once
// What the benchmark programs share: the machine's load for the report, a process's memory,
// medians, and a clock that sums each thread's waits so a call's time can be reported beyond the
// waits it must make.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/clock.hpp"

namespace ruva::bench {

// The 1-minute load average, so a reading on a busy machine shows as such.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first.empty() ? "unknown" : first;
}

// A process's parent, or -1 when it is gone.
inline int parent_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  char state;
  int ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

struct Memory {
  long pss_kib = 0;
  long private_kib = 0;  // no other process shares it, so other programs on the machine do not change it
};

// A process's memory from /proc/<pid>/smaps_rollup; zeros when it is gone.
inline Memory memory_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  Memory m;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) m.pss_kib = std::stol(line.substr(4));
    else if (line.rfind("Private_Clean:", 0) == 0) m.private_kib += std::stol(line.substr(14));
    else if (line.rfind("Private_Dirty:", 0) == 0) m.private_kib += std::stol(line.substr(14));
  }
  return m;
}

inline double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// The real clock, summing how long each thread waited in it. With `only_full_waits`, a wait
// that another thread's answer ended early is work waited for and does not count, so only the
// fixed sleeps and time-outs do.
class SleepCountingClock final : public util::Clock {
 public:
  explicit SleepCountingClock(bool only_full_waits = false) : only_full_waits_(only_full_waits) {}
  Instant now() const override { return real_.now(); }
  WallTime wall_now() const override { return real_.wall_now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                  const std::function<bool()>& pred) override {
    const auto start = std::chrono::steady_clock::now();
    bool done = real_.wait_until(lock, cv, deadline, pred);
    if (!only_full_waits_ || !done) slept_ += std::chrono::steady_clock::now() - start;
    return done;
  }
  static Duration take_slept() { return std::exchange(slept_, Duration::zero()); }

 private:
  util::RealClock real_;
  bool only_full_waits_;
  static thread_local Duration slept_;
  static_assert(std::is_trivially_destructible_v<decltype(slept_)>);
};
inline thread_local util::Clock::Duration SleepCountingClock::slept_{};

}  // namespace ruva::bench
