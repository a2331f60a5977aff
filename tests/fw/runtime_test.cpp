#include <gtest/gtest.h>

#include <future>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <vector>
#include <optional>
#include <thread>

#include "fw/runtime/runtime.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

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

  // The pool survived the panic.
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

TEST(BlockingJob, AContinuationAddedAfterTheEndRunsOnTheBlockingPoolAllTheSame) {
  fw::Runtime runtime(1, 2);
  auto job = runtime.spawn_blocking_job<int>([]() -> util::Result<int> { return 42; });
  ASSERT_EQ(job.wait().value(), 42);  // ended before the continuation is attached
  std::promise<std::pair<int, std::string>> ran;
  job.then([&](util::Result<int> r) { ran.set_value({r.value(), util::current_thread_name()}); });
  auto [value, thread] = ran.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_EQ(thread, "runtime-blocking");
}

// Every pool thread runs a job that waits for a second job: the second jobs must still run.
TEST(BlockingJob, JobsThatWaitForJobsDoNotStallAFullPool) {
  constexpr int kOuter = 2;
  auto* runtime = new fw::Runtime(1, kOuter);
  // A rendezvous of both outer jobs. Not std::latch: under Wine the Windows build's latch (its
  // libstdc++ waits on atomics without a futex there) once kept this test waiting out its 30 s.
  std::mutex arrived_mutex;
  std::condition_variable arrived_changed;
  int arrived = 0;
  auto arrive_and_wait = [&] {
    std::unique_lock lock(arrived_mutex);
    if (++arrived == kOuter) arrived_changed.notify_all();
    arrived_changed.wait(lock, [&] { return arrived == kOuter; });
  };
  std::vector<std::future<util::Result<int>>> outer;
  for (int i = 0; i < kOuter; ++i) {
    auto done = std::make_shared<std::promise<util::Result<int>>>();
    outer.push_back(done->get_future());
    runtime->spawn_blocking_job<int>([runtime, &arrive_and_wait, i]() -> util::Result<int> {
      arrive_and_wait();  // both pool threads are taken before any inner job exists
      auto inner = runtime->spawn_blocking_job<int>([i]() -> util::Result<int> { return i * 10; }).wait();
      return inner.value() + 1;
    }).then([done](util::Result<int> r) { done->set_value(std::move(r)); });
  }
  // A stalled pool never ends these: the runtime is left behind then, since its threads cannot be joined.
  for (int i = 0; i < kOuter; ++i) {
    ASSERT_EQ(outer[i].wait_for(std::chrono::seconds(30)), std::future_status::ready) << "outer job " << i;
    EXPECT_EQ(outer[i].get().value(), i * 10 + 1);
  }
  // A queued job nobody waits for still gets a pool thread afterwards.
  EXPECT_EQ(runtime->spawn_blocking_job<int>([]() -> util::Result<int> { return 5; }).wait().value(), 5);
  delete runtime;
}

// Nothing queued once the workers are gone is dropped without a word: a late store write or
// diagnostics record runs on the thread that queued it.
TEST(Runtime, WorkQueuedAfterShutdownRunsOnTheCallersThread) {
  fw::Runtime runtime(1, 2);
  runtime.spawn_blocking([] {});  // the pools had workers once
  runtime.shutdown();
  std::vector<std::thread::id> ran;
  runtime.spawn([&] { ran.push_back(std::this_thread::get_id()); });
  runtime.spawn_blocking([&] { ran.push_back(std::this_thread::get_id()); });
  auto job = runtime.spawn_blocking_job<int>([&]() -> util::Result<int> {
    ran.push_back(std::this_thread::get_id());
    return 7;
  });
  EXPECT_EQ(ran, std::vector<std::thread::id>(3, std::this_thread::get_id()));
  EXPECT_EQ(job.wait().value(), 7);
}

}  // namespace
