// The pages' restart on the headless backend: the exit path runs once, then the backend is asked to
// start the program again (the headless backend records it).
#include "fw/restart/restart.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "fw/fake_app.hpp"
#include "fw/plugin_calls.hpp"

using namespace ruva;

namespace {

TEST(Restart, RunsTheExitPathOnceThenStartsTheProgramAgain) {
  std::mutex mutex;
  std::vector<std::string> seen;  // run events, with whether the restart was recorded at that point
  fw::headless::HeadlessBackend* fake = nullptr;
  auto restarts = [&] {
    auto ops = fake->operations();
    return std::count(ops.begin(), ops.end(), "restart");
  };
  testing_support::RunningApp running(
      [](fw::Builder& b) { b.component(fw::process_component()); },
      [&](fw::App&, const fw::RunEvent& e) {
        std::lock_guard g(mutex);
        if (e.kind == fw::RunEventKind::ExitRequested)
          seen.push_back("exit requested, restarts " + std::to_string(restarts()));
        if (e.kind == fw::RunEventKind::Exit)
          seen.push_back("exit " + std::to_string(e.exit_code) + ", restarts " + std::to_string(restarts()));
      },
      testing_support::shipped_context());
  fake = &running.fake();

  EXPECT_EQ(testing_support::call(running.app(), "main", "plugin:process|restart", {}),
            "rejected: plugin:process|restart not allowed for window main");
  EXPECT_EQ(testing_support::call(running.app(), "chat-1", "plugin:process|restart", {}), "null");
  running.app().restart();  // a second request while the first is under way
  EXPECT_EQ(running.stop(0), 0);
  EXPECT_TRUE(running.app().restart_requested());
  EXPECT_EQ(seen, (std::vector<std::string>{"exit requested, restarts 0", "exit 0, restarts 0"}));
  EXPECT_EQ(restarts(), 1);
}

}  // namespace
