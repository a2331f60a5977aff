#include <gtest/gtest.h>

#include <atomic>

#include "fw/fake_app.hpp"
#include "util/panic.hpp"

using namespace ruva;

using testing_support::RunningApp;

namespace {

TEST(StateRegistry, FirstRegistrationOfATypeWins) {
  fw::StateRegistry registry;
  EXPECT_TRUE(registry.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(registry.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*registry.get<int>(), 1);
  EXPECT_EQ(registry.get<double>(), nullptr);
}

TEST(App, StartsWithTheDeclaredHiddenWindowThenRunsSetupOnceBeforeReady) {
  std::vector<std::string> order;
  std::mutex m;
  auto note = [&](std::string s) {
    std::lock_guard g(m);
    order.push_back(std::move(s));
  };
  {
    RunningApp running(
        [&](fw::Builder& b) {
          b.component(fw::Component{"first", [&](fw::App&) -> util::Result<void> {
                                      note("component first");
                                      return {};
                                    }});
          b.setup([&](fw::App& app) -> util::Result<void> {
            note("setup sees " + std::to_string(app.window_labels().size()) + " window");
            return {};
          });
        },
        [&](fw::App&, const fw::RunEvent& e) {
          if (e.kind == fw::RunEventKind::Ready) note("ready");
          if (e.kind == fw::RunEventKind::ExitRequested) note("exit requested " + std::to_string(e.exit_code));
          if (e.kind == fw::RunEventKind::Exit) note("exit " + std::to_string(e.exit_code));
        });
    EXPECT_EQ(running.fake().operations(), std::vector<std::string>{"create main hidden index.html"});
    auto main = running.app().window("main");
    ASSERT_TRUE(main);
    EXPECT_FALSE(main->visible);
    EXPECT_EQ(running.stop(3), 3);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"component first", "setup sees 1 window", "ready", "exit requested 3",
                                             "exit 3"}));
}

TEST(App, WindowOperationsFromAnyThreadRunOnTheLoopAndAreRecorded) {
  RunningApp running;
  auto& app = running.app();
  fw::WindowConfig chat;
  chat.label = "chat-1";
  chat.url = "index.html?capture=1";
  chat.visible = false;
  ASSERT_TRUE(app.create_window(chat));
  EXPECT_FALSE(app.create_window(chat).has_value());  // labels are unique
  ASSERT_TRUE(app.show_window("chat-1"));
  ASSERT_TRUE(app.set_always_on_top("chat-1", true));
  ASSERT_TRUE(app.hide_window("chat-1"));
  ASSERT_TRUE(app.destroy_window("chat-1"));
  EXPECT_EQ(app.hide_window("chat-1").error(), "window not found: chat-1");
  EXPECT_EQ(running.fake().operations(),
            (std::vector<std::string>{"create main hidden index.html", "create chat-1 hidden index.html?capture=1",
                                      "show chat-1", "always-on-top chat-1 on", "hide chat-1", "destroy chat-1"}));

  std::promise<bool> where;
  app.run_on_main_thread([&] { where.set_value(app.on_main_thread()); });
  EXPECT_TRUE(where.get_future().get());
  EXPECT_FALSE(app.on_main_thread());
}

TEST(App, EventsReachAllWindowsOrOneAndBackEndListeners) {
  RunningApp running;
  auto& app = running.app();
  fw::WindowConfig chat;
  chat.label = "chat-1";
  ASSERT_TRUE(app.create_window(chat));
  std::vector<std::string> heard;
  auto id = app.listen("sessions-changed", [&](const std::string& p) { heard.push_back(p); });

  app.emit("sessions-changed", R"({"b":1,"a":2})");
  ASSERT_TRUE(app.emit_to("chat-1", "capture-outcome-ready", "{}"));
  EXPECT_FALSE(app.emit_to("chat-9", "capture-outcome-ready", "{}").has_value());
  app.unlisten(id);
  app.emit("sessions-changed", "null");

  auto main_events = running.fake().events_of("main");
  auto chat_events = running.fake().events_of("chat-1");
  ASSERT_EQ(main_events.size(), 2u);
  EXPECT_EQ(main_events[0].payload_json, R"({"b":1,"a":2})");
  ASSERT_EQ(chat_events.size(), 3u);
  EXPECT_EQ(chat_events[1].event, "capture-outcome-ready");
  EXPECT_EQ(heard, std::vector<std::string>{R"({"b":1,"a":2})"});
}

TEST(App, CommandsCarryTheCallersLabelAndUnknownOnesAreRejected) {
  RunningApp running([](fw::Builder& b) {
    b.invoke_handler([](fw::App& app, fw::Invocation& call) {
      if (call.command != "whoami") return false;
      call.responder.resolve_json("\"" + call.label + (app.on_main_thread() ? "@main" : "@elsewhere") + "\"");
      call.responder.reject("second answer is ignored");
      return true;
    });
  });
  auto reply = running.call("chat-2", "whoami", "{}");
  ASSERT_TRUE(std::holds_alternative<std::string>(reply));
  EXPECT_EQ(std::get<std::string>(reply), "\"chat-2@main\"");

  auto unknown = running.call("main", "who_am_i", "{}");
  ASSERT_TRUE(std::holds_alternative<fw::Rejection>(unknown));
  EXPECT_EQ(std::get<fw::Rejection>(unknown).text, "command who_am_i not found");
}

TEST(Runtime, RunsTasksAndBlockingWorkAndSurvivesAPanickingJob) {
  auto previous = util::set_panic_hook([](const util::PanicInfo&) {});
  fw::Runtime runtime(2, 4);
  std::atomic<int> done{0};
  runtime.spawn([] { util::panic("task failed"); });
  for (int i = 0; i < 10; ++i) {
    runtime.spawn([&] { ++done; });
    runtime.spawn_blocking([&] { ++done; });
  }
  runtime.wait_idle();
  EXPECT_EQ(done.load(), 20);
  util::set_panic_hook(previous);
}

}  // namespace
