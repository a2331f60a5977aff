/*
 * Tests timed waits on a clock moved by hand, and the channel's order and disconnection rules. The
 * clock tests install a virtual clock, start a thread that waits on it, and advance the time only
 * once that thread is counted as a waiter. The channel tests use no virtual clock and end a sender
 * or receiver by moving it into a block that closes at once.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "util/channel.hpp"
#include "util/clock.hpp"

using namespace ruva;

using namespace std::chrono_literals;

namespace {

TEST(VirtualClock, TimedReceiveEndsExactlyAtItsDeadline) {
  util::VirtualClock clock;
  util::ScopedClock use(clock);
  // The sender stays alive in this scope until the receive has ended, so the error cannot come
  // from a disconnection.
  auto [tx, rx] = util::channel<int>();
  auto start = clock.now();
  auto waiting = std::async(std::launch::async, [&, rx = std::move(rx)]() mutable {
    auto r = rx.recv_timeout(1s);
    return std::make_pair(std::holds_alternative<util::RecvError>(r), clock.now() - start);
  });
  // Advancing before the thread waits would let it start its second from the later time, with
  // nothing left to move the clock to that deadline.
  clock.wait_for_waiters(1);
  clock.advance(1s);
  auto [timed_out, waited] = waiting.get();
  EXPECT_TRUE(timed_out);
  EXPECT_EQ(waited, 1s);
}

TEST(VirtualClock, ValueBeforeTheDeadlineWins) {
  util::VirtualClock clock;
  util::ScopedClock use(clock);
  auto [tx, rx] = util::channel<int>();
  auto waiting = std::async(std::launch::async, [rx = std::move(rx)]() mutable { return rx.recv_timeout(1s); });
  clock.wait_for_waiters(1);
  // One millisecond short of the deadline, so the value has to be what ends the wait.
  clock.advance(999ms);
  ASSERT_TRUE(tx.send(7));
  auto r = waiting.get();
  ASSERT_TRUE(std::holds_alternative<int>(r));
  EXPECT_EQ(std::get<int>(r), 7);
}

TEST(VirtualClock, SleepTakesNoWallTime) {
  util::VirtualClock clock;
  util::ScopedClock use(clock);
  auto sleeper = std::async(std::launch::async, [&] { util::clock().sleep_for(60s); });
  clock.wait_for_waiters(1);
  clock.advance(60s);
  sleeper.get();
  EXPECT_EQ(clock.waiters(), 0u);
}

TEST(VirtualClock, JumpsToTheEarliestWaitingDeadlineOnly) {
  util::VirtualClock clock;
  util::ScopedClock use(clock);
  const auto start = clock.now();
  EXPECT_FALSE(clock.advance_to_next_deadline());  // nobody waits: time stays
  EXPECT_EQ(clock.now(), start);
  auto late = std::async(std::launch::async, [&] { util::clock().sleep_for(20s); });
  auto soon = std::async(std::launch::async, [&] { util::clock().sleep_for(5s); });
  clock.wait_for_waiters(2);
  ASSERT_TRUE(clock.advance_to_next_deadline());
  EXPECT_EQ(clock.now() - start, 5s);
  soon.get();
  // A wait of zero only polls: the 20 s sleeper must still be asleep at 5 s.
  EXPECT_EQ(late.wait_for(0s), std::future_status::timeout);
  while (clock.waiters() != 1) std::this_thread::yield();
  // With one waiter left, this jump covers the remaining 15 s, from 5 s to 20 s.
  ASSERT_TRUE(clock.advance_to_next_deadline());
  EXPECT_EQ(clock.now() - start, 20s);
  late.get();
}

TEST(Channel, ReportsDisconnectionBothWays) {
  {
    auto [tx, rx] = util::channel<int>();
    ASSERT_TRUE(tx.send(1));
    { auto drop = std::move(tx); }
    EXPECT_EQ(rx.recv(), 1);  // queued values survive their sender
    EXPECT_EQ(rx.recv(), std::nullopt);
    auto r = rx.recv_timeout(1s);
    ASSERT_TRUE(std::holds_alternative<util::RecvError>(r));
    EXPECT_EQ(std::get<util::RecvError>(r), util::RecvError::Disconnected);
  }
  {
    auto [tx, rx] = util::channel<int>();
    // A second sender on the same channel: losing the receiver must fail both.
    auto copy = tx;
    { auto drop = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
    EXPECT_FALSE(copy.send(2));
  }
}

TEST(Channel, KeepsOrderFromManyProducers) {
  auto [tx, rx] = util::channel<int>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([p, tx]() {
      for (int i = 0; i < 1000; ++i) tx.send(p * 1000 + i);
    });
  // Nothing is received before the joins, so the channel has to take all 4000 values without
  // making a sender wait. The sender in this scope must then go too, or the receive loop below
  // would never see the end.
  for (auto& t : producers) t.join();
  { auto drop = std::move(tx); }
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto v = rx.recv()) {
    // Each value carries its producer: 2345 is item 345 of producer 2. Order is required within a
    // producer, not between them.
    int p = *v / 1000;
    EXPECT_GT(*v, last[p]);
    last[p] = *v;
    ++count;
  }
  EXPECT_EQ(count, 4000);
}

}  // namespace
