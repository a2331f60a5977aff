#pragma once
// The session writes a window's page sends again until the store takes them (a turn, its
// attachments, a view, a model title): which windows have one on its way, or one the store last
// refused with a failure that can pass. Closing such a window or ending the program waits for
// them a while, as the page is still trying; the page alone knows its writes, in their order.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "util/clock.hpp"

namespace ruva::sessions {

// How long a window's close and the program's end wait for its writes: above the page's longest
// pause between attempts and the store's busy timeout, so that one more attempt is made.
inline constexpr std::chrono::seconds kLaterWritesWait{20};
// After a refused write passes, or any write while a close or the end waits, the page's writes
// queued behind it follow: the window counts as waiting this long for the next one to arrive.
inline constexpr std::chrono::seconds kLaterWritesFollow{2};

class LaterWrites : public std::enable_shared_from_this<LaterWrites> {
 public:
  void sent(const std::string& label);
  // `refused_for_now`: refused with a failure that can pass, so the page sends it again.
  void answered(const std::string& label, bool refused_for_now);
  void forget(const std::string& label);
  bool waiting(const std::string& label) const;

  // A close's or the end's wait for `label`'s writes (every window's when empty). It counts from
  // the moment it is asked for, not from when a thread gets to wait: a write on its way may be
  // taken before that, and the page's writes queued behind it must still follow.
  class Wait {
   public:
    ~Wait();
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    // Until the writes are taken or given up, at most `timeout`; true when nothing waits any more.
    bool settled(util::Clock::Duration timeout);

   private:
    friend class LaterWrites;
    Wait(std::shared_ptr<LaterWrites> writes, std::string label);
    std::shared_ptr<LaterWrites> writes_;
    std::string label_;
  };
  // Nothing when no write of `label` (of any window when empty) is waited for. Needs the object to
  // be owned by a shared_ptr.
  std::shared_ptr<Wait> wait_for(const std::string& label);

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
  int waits_ = 0;  // Wait objects alive
};

}  // namespace ruva::sessions
