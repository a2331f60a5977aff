/*
 * Checks tickets that allow a fixed list of paths to be read, once per path and for less than
 * sixty seconds. The fixture's virtual clock decides when a ticket expires, and the registry drops
 * expired ones when a ticket is issued or consumed, not at the moment they run out. The refusals
 * checked here share one error text, whatever the reason.
 */
#include "capture/read_tickets.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/read_ticket.hpp"
#include "support/rendezvous.hpp"
#include "util/clock.hpp"
#include "util/guarded.hpp"
#include "util/random.hpp"

using namespace ruva;
using namespace std::chrono_literals;

namespace {

class ReadTicketTest : public ::testing::Test {
 protected:
  util::VirtualClock clock;
  util::ScopedClock installed{clock};
  util::Guarded<core::ReadTicketRegistry> registry;

  std::string issue(const std::vector<std::string>& paths) {
    return capture::create_read_ticket(registry, paths).value();
  }
  util::Result<std::string> consume(const std::string& ticket, const std::string& path) {
    return capture::consume_read_ticket(registry, ticket, path);
  }
  // Counts tickets, not paths, and includes expired ones that no call has pruned yet.
  std::size_t stored() { return (*registry.lock())->size(); }
};

TEST_F(ReadTicketTest, UsableUntilSixtySecondsAfterIssue) {
  auto ticket = issue({"C:\\a.txt", "C:\\b.txt"});
  clock.advance(59'900ms);
  EXPECT_TRUE(consume(ticket, "C:\\a.txt"));
  // Exactly 60,000 ms after issue the ticket is dead, so the limit itself is excluded. The second
  // path is needed because the first is already used up.
  clock.advance(100ms);
  EXPECT_EQ(consume(ticket, "C:\\b.txt").error(), capture::kReadRefused);
}

TEST_F(ReadTicketTest, IssueAndConsumeDropEveryExpiredTicket) {
  auto old = issue({"C:\\old.txt"});
  clock.advance(30s);
  auto young = issue({"C:\\a.txt", "C:\\b.txt"});
  clock.advance(30s);  // `old` is dead now, `young` is not
  EXPECT_TRUE(consume(young, "C:\\a.txt"));
  // At 60 s `old` is 60 s old and gone, while `young` is 30 s old and still holds b.txt.
  EXPECT_EQ(stored(), 1u);

  clock.advance(30s);                                       // `young` is dead too
  EXPECT_FALSE(capture::create_read_ticket(registry, {}));  // an empty list still prunes first
  EXPECT_EQ(stored(), 0u);
  EXPECT_EQ(consume(old, "C:\\old.txt").error(), capture::kReadRefused);
}

TEST_F(ReadTicketTest, AFailingRandomSourceGivesNoTicketAndTheProbesText) {
  util::fail_random_source_for_tests(5);
  auto ticket = capture::create_read_ticket(registry, {"C:\\a.txt"});
  // Reset before the checks, since the failure is set outside the fixture and would reach later
  // tests.
  util::fail_random_source_for_tests(std::nullopt);
  EXPECT_FALSE(ticket);
  EXPECT_EQ(stored(), 0u);
  EXPECT_EQ(capture::read_ticket_or_error(ticket).error(), "Read-Ticket konnte nicht erzeugt werden");
  EXPECT_EQ(capture::read_ticket_or_error(std::string("0123abcd")), "0123abcd");
}

TEST_F(ReadTicketTest, TicketsForOnePathAreIndependent) {
  auto first = issue({"C:\\a.txt"});
  auto second = issue({"C:\\a.txt"});
  EXPECT_NE(first, second);
  EXPECT_TRUE(consume(first, "C:\\a.txt"));
  EXPECT_EQ(consume(first, "C:\\a.txt").error(), capture::kReadRefused);
  EXPECT_TRUE(consume(second, "C:\\a.txt"));
}

TEST_F(ReadTicketTest, PathsCompareByteForByte) {
  auto ticket = issue({"C:\\Docs\\a.txt"});
  for (const char* other : {"c:\\docs\\A.TXT", "C:/Docs/a.txt", "C:\\Docs\\a.txt "})
    EXPECT_EQ(consume(ticket, other).error(), capture::kReadRefused) << other;
  // The refused attempts above did not use up the path.
  EXPECT_TRUE(consume(ticket, "C:\\Docs\\a.txt"));
}

TEST_F(ReadTicketTest, ConcurrentConsumersOfOnePathGetExactlyOneSuccess) {
  auto ticket = issue({"C:\\a.txt", "C:\\b.txt"});
  std::atomic<int> successes{0};
  // The count must match the number of threads, or they would wait here forever.
  testing_support::Rendezvous start(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      if (consume(ticket, "C:\\a.txt")) ++successes;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(successes.load(), 1);
  EXPECT_TRUE(consume(ticket, "C:\\b.txt"));  // the other path was untouched
}

}  // namespace
