#include "fw/headless/termination_signals.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>

namespace ruva {
namespace {

// As the program starts: SIGINT and SIGTERM blocked before any thread, so every thread inherits
// the mask. A request must still reach the watcher.
TEST(TerminationSignals, ARequestReachesTheWatcherThoughThreadsStartWithTheSignalsBlocked) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, nullptr), 0);

  auto requested = std::make_shared<std::promise<void>>();
  auto heard = requested->get_future();
  fw::headless::watch_termination_requests([requested] { requested->set_value(); });
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_EQ(heard.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace ruva
