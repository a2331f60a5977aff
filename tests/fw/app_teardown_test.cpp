// The end of an App: nothing that reaches into it outlives it, nothing waits for ever on a loop
// that has ended, and what it took from the system goes back.
#ifdef _WIN32
#include <windows.h>
#else
#include <filesystem>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "fw/fake_app.hpp"

using namespace ruva;
using testing_support::RunningApp;

namespace {

// Handles (Windows) or file descriptors (Linux) the process holds now.
long open_system_handles() {
#ifdef _WIN32
  DWORD count = 0;
  if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count > 0) return static_cast<long>(count);
  // Wine answers no count: a new handle takes the lowest free slot there, so its value tells
  // how many slots below it are taken.
  HANDLE probe = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  long slots = static_cast<long>(reinterpret_cast<std::uintptr_t>(probe) / 4);
  ::CloseHandle(probe);
  return slots;
#else
  long count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
#endif
}

TEST(AppTeardown, ACallWaitingForTheLoopWhenItEndsRunsOnItsOwnThreadInstead) {
  std::future<util::Result<void>> late;
  testing_support::ScriptedBackend* backend = nullptr;
  RunningApp running({}, [&](fw::App& app, const fw::RunEvent& e) {
    if (e.kind != fw::RunEventKind::ExitRequested) return;
    // On the loop thread, right before it ends: the call's task lands behind the end.
    const auto posted = backend->posts();
    late = std::async(std::launch::async, [&app] {
      fw::WindowConfig window;
      window.label = "late";
      return app.create_window(window);
    });
    while (backend->posts() == posted) std::this_thread::yield();
  });
  backend = &running.fake();
  running.stop(0);
  ASSERT_EQ(late.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the call waits for ever";
  EXPECT_TRUE(late.get());
  EXPECT_TRUE(running.app().window("late"));
}

TEST(AppTeardown, TheAppGoesOnlyAfterAUseThroughItsHandleEndsAndRefusesNewOnesMeanwhile) {
  auto running = std::make_unique<RunningApp>();
  const auto handle = running->app().handle();
  std::promise<void> entered;
  std::atomic<bool> saw_the_end{false};
  std::atomic<bool> left{false};
  std::thread user([&] {
    (void)handle.with([&](fw::App& app) {
      entered.set_value();
      // A use that starts once the end began is refused; it does not wait behind the end.
      while (handle.with([](fw::App&) {})) std::this_thread::yield();
      saw_the_end = true;
      EXPECT_TRUE(app.window("main"));  // all of the App is still there
      left = true;
    });
  });
  entered.get_future().wait();
  running.reset();
  EXPECT_TRUE(saw_the_end);
  EXPECT_TRUE(left) << "the App went while a use of it ran";
  user.join();
  EXPECT_FALSE(handle.with([](fw::App&) {}));
}

// Each App's primitives go back to the system with it: under Windows a lock that is never
// destroyed keeps two handles for good.
TEST(AppTeardown, RepeatedAppsGiveBackWhatTheyTookFromTheSystem) {
  auto one_app = [] {
    RunningApp running;
    const auto handle = running.app().handle();
    std::thread user([&] { (void)handle.with([](fw::App& app) { (void)app.window_labels(); }); });
    user.join();
    (void)handle.with([](fw::App& app) { (void)app.window("main"); });
  };
  one_app();
  const long before = open_system_handles();
  for (int i = 0; i < 200; ++i) one_app();
  EXPECT_LE(open_system_handles(), before + 20) << "from " << before;
}

}  // namespace
