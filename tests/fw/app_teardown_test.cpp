// The end of an App: nothing that reaches into it outlives it, nothing waits for ever on a loop
// that has ended, and what it took from the system goes back.
#ifdef _WIN32
#include <windows.h>
#else
#include <filesystem>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fw/fake_app.hpp"

using namespace ruva;
using testing_support::RunningApp;

namespace {

// What a window, tray or desktop call from another thread answers once the loop has ended.
constexpr const char* kProgramEnding = "the program is ending";

// Handles (Windows) or file descriptors (Linux) the process holds now.
long open_system_handles() {
#ifdef _WIN32
  // Every value a handle can take, asked one by one: Wine answers no count of its own, and the
  // lowest free value says nothing once handles close in between.
  long count = 0;
  for (std::uintptr_t value = 4; value < 4 * 65536; value += 4) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
#else
  long count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
#endif
}

TEST(AppTeardown, ACallWaitingForTheLoopWhenItEndsIsRefusedInsteadOfReachingTheToolkit) {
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
  auto answer = late.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kProgramEnding);
  EXPECT_FALSE(running.app().window("late"));
}

// A worker calling in while the program ends: what the loop took ran there; once the loop has
// ended every window, desktop and event call from another thread is refused before it reaches the
// backend (whose thread lets the toolkit go), and none waits for the ended loop.
TEST(AppTeardown, AWorkerCallingInWhileTheProgramEndsNeverReachesTheBackendAfterTheLoop) {
  RunningApp running;
  auto& app = running.app();
  running.listen("main", "tick");
  std::atomic<bool> ended{false};
  struct Answers {
    int shown = 0;
    int refused_before_end = 0;
    int refused_after_end = 0;
    int calls_after_end = 0;
    std::vector<std::string> unexpected;
  };
  std::vector<Answers> answers(3);
  std::vector<std::thread> workers;
  for (auto& mine : answers)
    workers.emplace_back([&] {
      for (;;) {
        const bool after_end = ended.load();
        auto shown = app.show_window("main");
        (void)app.emit("tick", "null");
        app.dispatch_window_event(fw::WindowEvent{"main", fw::WindowEventKind::Focused});
        auto monitors = app.monitors();
        if (shown) {
          ++mine.shown;
          if (after_end) mine.unexpected.push_back("shown after the end");
        } else if (shown.error() != kProgramEnding) {
          mine.unexpected.push_back(shown.error());
        } else {
          ++(after_end ? mine.refused_after_end : mine.refused_before_end);
          if (!monitors.empty()) mine.unexpected.push_back("monitors after the end");
        }
        if (after_end && ++mine.calls_after_end == 50) return;
      }
    });
  while (running.fake().operations().size() < 10) std::this_thread::yield();  // the workers are in
  running.stop(0);
  const auto events_at_end = running.fake().events_of("main").size();
  const auto operations_at_end = running.fake().operations();
  ended = true;
  for (auto& w : workers) w.join();

  int shown = 0;
  for (const auto& mine : answers) {
    EXPECT_EQ(mine.unexpected, std::vector<std::string>{});
    EXPECT_EQ(mine.refused_after_end, 50);
    shown += mine.shown;
  }
  // Every answered show was the loop's; nothing reached the backend once the loop had ended.
  EXPECT_EQ(std::count(operations_at_end.begin(), operations_at_end.end(), "show main"), shown);
  EXPECT_EQ(running.fake().operations(), operations_at_end);
  EXPECT_EQ(running.fake().events_of("main").size(), events_at_end);
}

// Every way of handing work to the loop that someone waits on: what the loop did not take when
// it ended is answered by its end, and what comes after it is refused at once. None of it runs,
// neither on the loop nor on the caller's thread in its stead.
TEST(AppTeardown, WorkHandedToTheLoopIsAnsweredWhenTheLoopEndsFirstAndRefusedAfterIt) {
  using namespace std::chrono_literals;
  struct Entry {
    const char* name;
    // Hands work to the loop; what the caller was told, once told.
    std::function<std::string(fw::App&, std::atomic<int>& ran)> hand;
  };
  const Entry entries[] = {
      {"a page's call",
       [](fw::App& app, std::atomic<int>&) -> std::string {
         auto reply = app.invoke_as("main", "work", std::string("{}"));
         if (reply.wait_for(30s) != std::future_status::ready) return "no answer";
         auto answer = reply.get();
         if (auto* refused = std::get_if<fw::Rejection>(&answer)) return "refused: " + refused->text;
         return "answered";
       }},
      {"a task for the loop",
       [](fw::App& app, std::atomic<int>& ran) -> std::string {
         auto told = std::make_shared<std::promise<std::string>>();
         auto answer = told->get_future();
         app.run_on_main_thread(
             [&ran, told] {
               ++ran;
               told->set_value("ran");
             },
                                [told] { told->set_value("refused: " + std::string(kProgramEnding)); });
         if (answer.wait_for(30s) != std::future_status::ready) return "no answer";
         return answer.get();
       }},
      {"a window operation",
       [](fw::App& app, std::atomic<int>&) -> std::string {
         auto shown = app.show_window("main");
         return shown ? "answered" : "refused: " + shown.error();
       }},
  };
  const std::string refused = std::string("refused: ") + kProgramEnding;
  for (const auto& entry : entries) {
    for (bool queued_before_the_end : {true, false}) {
      SCOPED_TRACE(std::string(entry.name) + (queued_before_the_end ? ", queued as the loop ends" : ", after the end"));
      std::atomic<int> ran{0};
      std::future<std::string> told;
      testing_support::ScriptedBackend* backend = nullptr;
      RunningApp running(
          [&](fw::Builder& b) {
            b.invoke_handler([&ran](fw::App&, fw::Invocation& call) {
              ++ran;
              call.responder.resolve_json("null");
              return true;
            });
          },
          [&](fw::App& app, const fw::RunEvent& e) {
            if (!queued_before_the_end || e.kind != fw::RunEventKind::ExitRequested) return;
            // On the loop thread, right before it ends: the work lands behind the end.
            const auto posted = backend->posts();
            told = std::async(std::launch::async, [&] { return entry.hand(app, ran); });
            while (backend->posts() == posted) std::this_thread::yield();
          });
      backend = &running.fake();
      const auto operations = running.fake().operations();
      running.stop(0);
      if (!queued_before_the_end) told = std::async(std::launch::async, [&] { return entry.hand(running.app(), ran); });
      EXPECT_EQ(told.get(), refused);
      EXPECT_EQ(ran, 0);
      EXPECT_EQ(running.fake().operations(), operations);
    }
  }
}


// Page calls from several threads across a quit: the calls the loop had not taken when it ended
// are answered by its end, the calls after it are refused as they are made, and no call runs
// anywhere but on the loop, nor after the loop's end.
TEST(AppTeardown, PageCallsFromSeveralThreadsAcrossTheQuitAreAllAnsweredAndRunOnlyOnTheLoop) {
  constexpr int kThreads = 5;
  constexpr int kCallsEach = 10;  // queued behind the quit; as many again after the end
  std::atomic<bool> loop_ended{false};
  std::atomic<int> ran_elsewhere{0};
  std::atomic<int> ran_after_end{0};
  std::promise<void> go;
  auto released = go.get_future().share();
  std::vector<std::vector<std::future<fw::InvokeReply>>> before_end(kThreads), after_end(kThreads);
  std::atomic<int> queued{0};
  std::vector<std::thread> callers;
  testing_support::ScriptedBackend* backend = nullptr;
  RunningApp running(
      [&](fw::Builder& b) {
        b.invoke_handler([&](fw::App& app, fw::Invocation& call) {
          if (!app.on_main_thread()) ++ran_elsewhere;
          if (loop_ended) ++ran_after_end;
          call.responder.resolve_json("null");
          return true;
        });
      },
      [&](fw::App&, const fw::RunEvent& e) {
        if (e.kind != fw::RunEventKind::ExitRequested) return;
        // On the loop thread, right before it ends: every call lands behind the end.
        const auto posted = backend->posts();
        go.set_value();
        while (backend->posts() < posted + kThreads * kCallsEach) std::this_thread::yield();
      });
  backend = &running.fake();
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([&, t] {
      released.wait();
      for (int n = 0; n < kCallsEach; ++n) before_end[t].push_back(running.app().invoke_as("main", "work", std::string("{}")));
      ++queued;
      while (!loop_ended) std::this_thread::yield();
      for (int n = 0; n < kCallsEach; ++n) after_end[t].push_back(running.app().invoke_as("main", "work", std::string("{}")));
    });
  running.app().exit(0);
  running.join();
  loop_ended = true;
  for (auto& c : callers) c.join();

  ASSERT_EQ(queued, kThreads);
  for (auto* calls : {&before_end, &after_end})
    for (auto& mine : *calls)
      for (auto& reply : mine) {
        // Answered by now: by the loop's end, or as the call was made.
        ASSERT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        auto answer = reply.get();
        auto* refused = std::get_if<fw::Rejection>(&answer);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->text, kProgramEnding);
      }
  EXPECT_EQ(ran_elsewhere, 0);
  EXPECT_EQ(ran_after_end, 0);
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
    // First used on this thread, which outlives the App: a primitive set up on a thread that ends
    // can go back with that thread under Wine, which would hide the loss.
    (void)handle.with([](fw::App& app) { (void)app.window("main"); });
    std::thread user([&] { (void)handle.with([](fw::App& app) { (void)app.window_labels(); }); });
    user.join();
  };
  one_app();
  const long before = open_system_handles();
  for (int i = 0; i < 200; ++i) one_app();
  EXPECT_LE(open_system_handles(), before + 20) << "from " << before;
}

}  // namespace
