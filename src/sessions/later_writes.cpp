#include "sessions/later_writes.hpp"

#include <algorithm>

namespace ruva::sessions {

void LaterWrites::sent(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    windows_[label].on_the_way += 1;
    ++changes_;
  }
  changed_.notify_all();
}

void LaterWrites::answered(const std::string& label, bool refused_for_now) {
  auto now = util::clock().now();
  {
    std::lock_guard lock(mutex_);
    auto& window = windows_[label];
    window.on_the_way = std::max(0, window.on_the_way - 1);
    if (window.refused && !refused_for_now) window.followers_until = now + kLaterWritesFollow;
    window.refused = refused_for_now;
    if (!waits(window, now)) windows_.erase(label);
    ++changes_;
  }
  changed_.notify_all();
}

void LaterWrites::forget(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    ++changes_;
  }
  changed_.notify_all();
}

bool LaterWrites::waits(const Window& window, util::Clock::Instant now) const {
  return window.on_the_way > 0 || window.refused || now < window.followers_until;
}

bool LaterWrites::waiting_locked(const std::string& label, util::Clock::Instant now) const {
  if (!label.empty()) {
    auto it = windows_.find(label);
    return it != windows_.end() && waits(it->second, now);
  }
  return std::ranges::any_of(windows_, [&](const auto& entry) { return waits(entry.second, now); });
}

bool LaterWrites::waiting(const std::string& label) const {
  auto now = util::clock().now();
  std::lock_guard lock(mutex_);
  return !label.empty() && waiting_locked(label, now);
}

bool LaterWrites::any_waiting() const {
  auto now = util::clock().now();
  std::lock_guard lock(mutex_);
  return waiting_locked("", now);
}

bool LaterWrites::wait_settled(const std::string& label, util::Clock::Duration timeout) {
  auto& clock = util::clock();
  const auto deadline = clock.now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto now = clock.now();
    if (!waiting_locked(label, now)) return true;
    if (now >= deadline) return false;
    // Wakes for a change, the end of a time for followers, or the deadline.
    auto until = deadline;
    for (const auto& [name, window] : windows_) {
      if ((label.empty() || name == label) && window.followers_until > now)
        until = std::min(until, window.followers_until);
    }
    const auto seen = changes_;
    clock.wait_until(lock, changed_, until, [&] { return changes_ != seen; });
  }
}

}  // namespace ruva::sessions
