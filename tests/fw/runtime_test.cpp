#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "fw/runtime.hpp"
#include "util/panic.hpp"

using namespace ruva;

namespace {

// Keeps the expected panics of these tests off the console.
struct QuietPanics {
  util::PanicHook previous = util::set_panic_hook([](const util::PanicInfo&) {});
  ~QuietPanics() { util::set_panic_hook(previous); }
};

TEST(BlockingJob, AnswersTheResultOrTheRuntimesTextForAPanic) {
  QuietPanics quiet;
  fw::Runtime runtime(1, 2);
  auto value = runtime.spawn_blocking_job<int>([]() -> util::Result<int> { return 42; });
  auto failure = runtime.spawn_blocking_job<int>([]() -> util::Result<int> { return util::fail("no"); });
  auto panicked = runtime.spawn_blocking_job<int>([]() -> util::Result<int> { util::panic("boom"); });
  EXPECT_EQ(value.wait().value(), 42);
  EXPECT_EQ(failure.wait().error(), "no");
  EXPECT_EQ(panicked.wait().error(), "task " + std::to_string(panicked.id()) + " panicked");
  EXPECT_EQ(panicked.id(), value.id() + 2);  // one count over every blocking job

  // A continuation added after the end runs at once; the pool survived the panic.
  std::optional<util::Result<int>> seen;
  value.then([&](util::Result<int> r) { seen = r; });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->value(), 42);
  EXPECT_EQ(runtime.spawn_blocking_job<int>([]() -> util::Result<int> { return 7; }).wait().value(), 7);
}

TEST(BlockingJob, AContinuationRunsOnTheThreadThatEndsTheJob) {
  fw::Runtime runtime(1, 2);
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto job = runtime.spawn_blocking_job<std::thread::id>([gate]() -> util::Result<std::thread::id> {
    gate.wait();
    return std::this_thread::get_id();
  });
  std::promise<std::pair<std::thread::id, std::thread::id>> ran;
  job.then([&](util::Result<std::thread::id> worker) { ran.set_value({*worker, std::this_thread::get_id()}); });
  release.set_value();
  auto [worker, continuation] = ran.get_future().get();
  EXPECT_EQ(worker, continuation);
  EXPECT_NE(continuation, std::this_thread::get_id());
}

}  // namespace
