#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/guarded.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

using namespace ruva;

namespace {

struct CapturePanics {
  std::mutex mutex;
  std::vector<util::PanicInfo> seen;
  util::PanicHook previous;
  CapturePanics() {
    previous = util::set_panic_hook([this](const util::PanicInfo& info) {
      std::lock_guard g(mutex);
      seen.push_back(info);
    });
  }
  ~CapturePanics() { util::set_panic_hook(previous); }
};

TEST(Guarded, HolderThatPanicsPoisonsTheLock) {
  CapturePanics panics;
  util::Guarded<int> value(1);
  util::spawn_thread("poisoner", [&] {
    auto guard = value.lock();
    **guard = 2;
    util::panic("broken invariant");
  }).join();

  EXPECT_FALSE(value.lock().has_value());
  EXPECT_TRUE(value.is_poisoned());
  ASSERT_EQ(panics.seen.size(), 1u);
  EXPECT_EQ(panics.seen[0].message, "broken invariant");
  EXPECT_EQ(panics.seen[0].thread_name, "poisoner");
  EXPECT_NE(panics.seen[0].file.find("guarded_panic_test.cpp"), std::string::npos);
  EXPECT_GT(panics.seen[0].line, 0u);
}

TEST(Guarded, PanicAfterReleasingTheLockLeavesItUsable) {
  CapturePanics panics;
  util::Guarded<int> value(1);
  util::spawn_thread("careful", [&] {
    { **value.lock() = 5; }
    util::panic("later failure");
  }).join();
  auto guard = value.lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(**guard, 5);
}

TEST(Panic, OnTheMainThreadEndsTheProcessWith101) {
  // The line itself, not a class of digits: Windows' GoogleTest has only simple expressions.
  const int line = __LINE__ + 1;
  EXPECT_EXIT(util::panic("main thread failure"), testing::ExitedWithCode(101),
              "thread 'main' panicked at .*guarded_panic_test.cpp:" + std::to_string(line) + ":.+:\nmain thread failure");
}

TEST(StackThread, ReportsCreationFailureAndPanics) {
  CapturePanics panics;
  auto huge = util::run_on_stack_thread(std::size_t{1} << 46, [] {});
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error(), util::StackThreadError::CreateFailed);

  auto panicked = util::run_on_stack_thread(1 << 20, [] { util::panic("inside"); });
  ASSERT_FALSE(panicked.has_value());
  EXPECT_EQ(panicked.error(), util::StackThreadError::Panicked);
}

TEST(TrySpawnThread, TheSwitchFailsOnlyTheNextStartWithItsText) {
  util::fail_next_thread_start("Resource temporarily unavailable");
  bool ran = false;
  auto refused = util::try_spawn_thread("refused", [&] { ran = true; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Resource temporarily unavailable");

  std::string name;
  auto started = util::try_spawn_thread("vexo-started", [&] { name = util::current_thread_name(); });
  ASSERT_TRUE(started.has_value());
  started->join();
  EXPECT_EQ(name, "vexo-started");
  EXPECT_FALSE(ran);
}

// Short threads started and let go one after another, as the program's shortcut watchers and
// driver calls are: each runs, however soon it ends, under the name it was given.
TEST(SpawnDetached, EveryThreadRunsWithItsNameAndFailuresAreReported) {
  constexpr int kThreads = 50;
  // Owned by the threads too: the last one may still be leaving the lock when the test ends.
  struct Count {
    std::mutex mutex;
    std::condition_variable changed;
    int ran = 0;
    bool named = true;
  };
  auto count = std::make_shared<Count>();
  {
    // Used once here first: mingw-w64 sets a mutex and a condition up on their first use, and many
    // threads doing that at once can crash it, which is not what this test is about.
    std::unique_lock lock(count->mutex);
    count->changed.wait_for(lock, std::chrono::seconds(0));
  }
  for (int i = 0; i < kThreads; ++i) {
    util::spawn_detached("let-go", [count] {
      const bool ours = util::current_thread_name() == "let-go";
      std::lock_guard g(count->mutex);
      ++count->ran;
      count->named = count->named && ours;
      count->changed.notify_all();
    });
  }
  {
    std::unique_lock lock(count->mutex);
    count->changed.wait_for(lock, std::chrono::seconds(120), [&] { return count->ran == kThreads; });
    EXPECT_EQ(count->ran, kThreads);
    EXPECT_TRUE(count->named);
  }

  util::fail_next_thread_start("Resource temporarily unavailable");
  auto refused = util::try_spawn_detached("refused", [] {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Resource temporarily unavailable");
}

// Thousands of short named threads in one process, let go and joined, with names kept inline and
// on the heap: each ends while the others start. A thread's name that its exit destroyed on freed
// storage corrupted the Windows build's heap here within a few hundred threads.
TEST(SpawnDetached, RoundsOfShortNamedThreadsLetGoAndJoinedAllReportUnderTheirNames) {
  constexpr int kRounds = 40;
  constexpr int kEach = 25;
  const std::string names[] = {"let-go", "a-thread-name-too-long-to-fit-inline"};
  struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    std::vector<std::string> misnamed;
  };
  auto reports = std::make_shared<Reports>();
  {
    std::unique_lock lock(reports->mutex);  // set up once before many threads use it at once
    reports->changed.wait_for(lock, std::chrono::seconds(0));
  }
  auto report = [reports](const std::string& expected) {
    auto name = util::current_thread_name();
    std::lock_guard g(reports->mutex);
    ++reports->arrived;
    if (name != expected) reports->misnamed.push_back(name + " for " + expected);
    reports->changed.notify_all();
  };
  int expected_reports = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> joined;
    for (int i = 0; i < kEach; ++i) {
      const auto& name = names[(round + i) % 2];
      util::spawn_detached(name, [report, name] { report(name); });
      joined.push_back(util::spawn_thread(name, [report, name] { report(name); }));
    }
    for (auto& t : joined) t.join();
    expected_reports += 2 * kEach;
    std::unique_lock lock(reports->mutex);
    ASSERT_TRUE(reports->changed.wait_for(lock, std::chrono::seconds(60),
                                          [&] { return reports->arrived == expected_reports; }))
        << "round " << round << ": " << reports->arrived << " of " << expected_reports << " threads reported";
  }
  std::lock_guard g(reports->mutex);
  EXPECT_EQ(reports->arrived, kRounds * kEach * 2);
  EXPECT_EQ(reports->misnamed, std::vector<std::string>{});
  // A thread started otherwise has no name of ours.
  std::string plain;
  std::thread([&] { plain = util::current_thread_name(); }).join();
  EXPECT_EQ(plain, "<unnamed>");
}

}  // namespace
