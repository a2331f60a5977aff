#pragma once
// The session writes a window's page sends again until the store takes them (a turn, its
// attachments, a view, a model title): which windows have one on its way, or one the store last
// refused with a failure that can pass. Closing such a window or ending the program waits for
// them a while, as the page is still trying; the page alone knows its writes, in their order.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "util/clock.hpp"

namespace ruva::sessions {

// How long a window's close and the program's end wait for its writes: above the page's longest
// pause between attempts and the store's busy timeout, so that one more attempt is made.
inline constexpr std::chrono::seconds kLaterWritesWait{20};
// After a refused write passes, the page's writes queued behind it follow: the window counts as
// waiting this long for the next one to arrive.
inline constexpr std::chrono::seconds kLaterWritesFollow{2};

class LaterWrites {
 public:
  void sent(const std::string& label);
  // `refused_for_now`: refused with a failure that can pass, so the page sends it again.
  void answered(const std::string& label, bool refused_for_now);
  void forget(const std::string& label);
  bool waiting(const std::string& label) const;
  bool any_waiting() const;
  // Until `label`'s writes (every window's when empty) are taken or given up, at most `timeout`;
  // true when nothing waits any more.
  bool wait_settled(const std::string& label, util::Clock::Duration timeout);

 private:
  struct Window {
    int on_the_way = 0;
    bool refused = false;
    util::Clock::Instant followers_until{};
  };
  bool waiting_locked(const std::string& label, util::Clock::Instant now) const;
  bool waits(const Window& window, util::Clock::Instant now) const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Window> windows_;
  unsigned long long changes_ = 0;
};

}  // namespace ruva::sessions
