// The framework's threading rules: window events on the loop thread whoever caused them, backend
// calls only on the loop thread, and no waiting on the loop from a thread the loop waits for.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "fw/fake_app.hpp"
#include "util/debug_assert.hpp"

using namespace ruva;

using testing_support::RunningApp;

namespace {

const char* kind_name(fw::WindowEventKind kind) {
  switch (kind) {
    case fw::WindowEventKind::CloseRequested: return "close-requested";
    case fw::WindowEventKind::Destroyed: return "destroyed";
    default: return "other";
  }
}

TEST(Threads, WindowEventsCausedFromAWorkerReachTheirListenersOnTheLoopThread) {
  std::mutex m;
  std::vector<std::string> seen;
  std::vector<std::thread::id> threads;
  auto note = [&](const std::string& who, const fw::WindowEvent& e) {
    std::lock_guard g(m);
    seen.push_back(who + " " + kind_name(e.kind) + " " + e.label);
    threads.push_back(std::this_thread::get_id());
  };
  std::thread::id loop_thread;
  RunningApp running([&](fw::Builder& b) { b.on_window_event([&](fw::App&, const fw::WindowEvent& e) { note("listener", e); }); },
                     [&](fw::App&, const fw::RunEvent& e) {
                       if (e.kind == fw::RunEventKind::Ready) loop_thread = std::this_thread::get_id();
                       if (e.kind == fw::RunEventKind::WindowEvent) note("run", *e.window_event);
                     });
  auto& app = running.app();
  for (const char* label : {"chat-1", "chat-2"}) {
    fw::WindowConfig chat;
    chat.label = label;
    ASSERT_TRUE(app.create_window(chat));
  }

  // This test's thread is the worker; both calls return once the listeners ran.
  ASSERT_TRUE(app.request_close("chat-1"));
  ASSERT_TRUE(app.destroy_window("chat-2"));

  std::lock_guard g(m);
  EXPECT_EQ(seen, (std::vector<std::string>{"listener close-requested chat-1", "run close-requested chat-1",
                                            "listener destroyed chat-1", "run destroyed chat-1",
                                            "listener destroyed chat-2", "run destroyed chat-2"}));
  ASSERT_NE(loop_thread, std::this_thread::get_id());
  for (auto id : threads) EXPECT_EQ(id, loop_thread);
}

TEST(ThreadsDeathTest, ABackendWindowCallOffTheLoopThreadPanics) {
  if (!RUVA_DEBUG_ASSERTS_ON) GTEST_SKIP() << "debug assertions are off in this build";
  EXPECT_EXIT(
      {
        RunningApp running;
        // The App hops to the loop; a direct backend call from here skips that.
        running.fake().show_window("main");
      },
      testing::ExitedWithCode(util::kPanicExitCode), "the backend call show_window was made off the event-loop thread");
}

TEST(ThreadsDeathTest, OnMainFromAThreadTheLoopWaitsForPanicsInsteadOfDeadlocking) {
  if (!RUVA_DEBUG_ASSERTS_ON) GTEST_SKIP() << "debug assertions are off in this build";
  EXPECT_EXIT(
      {
        RunningApp running;
        auto& app = running.app();
        auto worker = std::this_thread::get_id();  // this thread plays the worker the loop waits for
        std::promise<void> loop_waiting;
        std::promise<void> worker_done;  // never kept: the worker panics first
        app.run_on_main_thread([&] {
          fw::LoopWaitsOn waits(app, worker);
          loop_waiting.set_value();
          worker_done.get_future().wait();
        });
        loop_waiting.get_future().wait();
        (void)app.show_window("main");  // waits for the loop, which waits for this thread
      },
      testing::ExitedWithCode(util::kPanicExitCode),
      "on_main was called from a thread the event-loop thread is waiting on");
}

}  // namespace
