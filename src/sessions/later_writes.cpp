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
    // A write the page sent again, or one that a close or the end waits for, may have others queued
    // behind it in the page: they follow once it is taken.
    if (!refused_for_now && (window.refused || waits_ > 0)) window.followers_until = now + kLaterWritesFollow;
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

std::shared_ptr<LaterWrites::Wait> LaterWrites::wait_for(const std::string& label) {
  auto now = util::clock().now();
  std::lock_guard lock(mutex_);
  if (!waiting_locked(label, now)) return nullptr;
  return std::shared_ptr<Wait>(new Wait(shared_from_this(), label));
}

// Made under the mutex by wait_for, so a write answered after the question was asked sees it.
LaterWrites::Wait::Wait(std::shared_ptr<LaterWrites> writes, std::string label)
    : writes_(std::move(writes)), label_(std::move(label)) {
  ++writes_->waits_;
}

LaterWrites::Wait::~Wait() {
  std::lock_guard lock(writes_->mutex_);
  --writes_->waits_;
}

bool LaterWrites::Wait::settled(util::Clock::Duration timeout) {
  auto& clock = util::clock();
  const auto deadline = clock.now() + timeout;
  auto& writes = *writes_;
  std::unique_lock lock(writes.mutex_);
  for (;;) {
    const auto now = clock.now();
    if (!writes.waiting_locked(label_, now)) return true;
    if (now >= deadline) return false;
    // Wakes for a change, the end of a time for followers, or the deadline.
    auto until = deadline;
    for (const auto& [name, window] : writes.windows_) {
      if ((label_.empty() || name == label_) && window.followers_until > now)
        until = std::min(until, window.followers_until);
    }
    const auto seen = writes.changes_;
    clock.wait_until(lock, writes.changed_, until, [&] { return writes.changes_ != seen; });
  }
}

}  // namespace ruva::sessions
