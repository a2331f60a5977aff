/*
 * Drives an App through a fake backend and checks what reaches that backend, what each page hears
 * and what callers are told. Most tests start a RunningApp, which comes up with one hidden window
 * "main", then call the App from the test thread and compare the fake's recorded operations or the
 * pages' events with an exact list, so an extra, missing or reordered step fails them. Failures
 * are armed on the fake before the call they are meant to hit. The state registry, the
 * event-target rule and the Runtime are tested directly, without an App.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "fw/fake_app.hpp"
#include "util/panic.hpp"

using namespace ruva;

using testing_support::RunningApp;

namespace {

// The registry is keyed by type: a second int is refused and the first stays in place, while a
// type nobody registered reads as a null pointer, not an error.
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
  // The callbacks append while the App is running, so the list is locked. The comparison at the
  // end takes no lock, because the inner block has stopped and destroyed the App by then.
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
    // The whole list is compared, so this also shows that start-up makes the window hidden and
    // that nothing shows it unasked.
    EXPECT_EQ(running.fake().operations(), std::vector<std::string>{"create main hidden index.html"});
    auto main = running.app().window("main");
    ASSERT_TRUE(main);
    EXPECT_FALSE(main->visible);
    // The code given to stop comes back as its result and is carried by both the ExitRequested and
    // the Exit event, in that order.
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
  // The refusal comes before the backend is asked: the list below holds a single create for
  // chat-1.
  EXPECT_FALSE(app.create_window(chat).has_value());  // labels are unique
  ASSERT_TRUE(app.show_window("chat-1"));
  ASSERT_TRUE(app.set_always_on_top("chat-1", true));
  ASSERT_TRUE(app.hide_window("chat-1"));
  ASSERT_TRUE(app.destroy_window("chat-1"));
  // Destroying removed the record, so the App answers by itself, and no second hide shows up in
  // the operations.
  EXPECT_EQ(app.hide_window("chat-1").error(), "window not found: chat-1");
  EXPECT_EQ(running.fake().operations(),
            (std::vector<std::string>{"create main hidden index.html", "create chat-1 hidden index.html?capture=1",
                                      "show chat-1", "always-on-top chat-1 on", "hide chat-1", "destroy chat-1"}));

  // Waiting on the future keeps the promise alive until the loop has run the task, which holds it
  // by reference.
  std::promise<bool> where;
  app.run_on_main_thread([&] { where.set_value(app.on_main_thread()); });
  EXPECT_TRUE(where.get_future().get());
  EXPECT_FALSE(app.on_main_thread());
}

TEST(App, AFailedWindowCallAnswersThePlatformsTextAndLeavesTheRecordAsItWas) {
  RunningApp running;
  auto& app = running.app();
  ASSERT_TRUE(app.minimize_window("main"));
  // Arms two failures in a row: the next two unminimize calls fail and are logged as "(failed)",
  // and the third goes through.
  running.fake().fail("unminimize", "the window manager refused", 2);
  EXPECT_EQ(app.unminimize_window("main").error(), "the window manager refused");
  // The App's own record changes only once the backend has succeeded, so the window still counts
  // as minimized here.
  EXPECT_TRUE(app.window("main")->minimized);
  EXPECT_FALSE(app.unminimize_window("main").has_value());  // the second injected failure
  ASSERT_TRUE(app.unminimize_window("main"));
  EXPECT_FALSE(app.window("main")->minimized);

  // Without a count one failure is armed, so the second destroy below succeeds.
  running.fake().fail("destroy", "busy");
  EXPECT_EQ(app.destroy_window("main").error(), "busy");
  EXPECT_TRUE(app.window("main"));  // still there, still destroyable
  ASSERT_TRUE(app.destroy_window("main"));
  EXPECT_EQ(running.fake().operations(),
            (std::vector<std::string>{"create main hidden index.html", "minimize main", "unminimize main (failed)",
                                      "unminimize main (failed)", "unminimize main", "destroy main (failed)",
                                      "destroy main"}));
}

TEST(App, AFailedBuildIsForgottenUnlessItLeftAHalfBuiltWindow) {
  RunningApp running;
  auto& app = running.app();
  fw::WindowConfig chat;
  chat.label = "chat-1";
  running.fake().fail("create", "no webview");
  EXPECT_EQ(app.create_window(chat).error(), "no webview");
  // The backend kept nothing of the failed build, so the App must drop its record too.
  EXPECT_FALSE(app.window("chat-1"));

  // Now the failed build leaves a window behind in the backend. The call still answers the error,
  // but the App has to keep the record, or nobody could destroy the remains by label.
  running.fake().leave_half_built_windows(true);
  running.fake().fail("create", "no webview");
  EXPECT_EQ(app.create_window(chat).error(), "no webview");
  auto left = app.window("chat-1");
  ASSERT_TRUE(left);
  EXPECT_FALSE(left->visible);
  ASSERT_TRUE(app.destroy_window("chat-1"));
  ASSERT_TRUE(app.create_window(chat));  // the label is free again
}

TEST(App, AWindowIconMustHoldFourBytesPerPixel) {
  RunningApp running;
  fw::WindowConfig chat;
  chat.label = "chat-1";
  // One byte short: 32 * 32 * 4 = 4096 bytes are needed and 4095 are given.
  chat.icon = fw::WindowIcon{std::vector<std::uint8_t>(32 * 32 * 4 - 1), 32, 32};
  EXPECT_EQ(running.app().create_window(chat).error(),
            "invalid window icon: 32x32 pixels need 4096 RGBA bytes, got 4095");
  // An empty icon meets the length rule, since 0 * 0 * 4 = 0 bytes, so a zero size has to be
  // refused on its own.
  chat.icon = fw::WindowIcon{{}, 0, 0};
  EXPECT_FALSE(running.app().create_window(chat).has_value());
  // The label is reused on purpose: this create works only if the two refused ones left no record
  // of chat-1.
  chat.icon = fw::WindowIcon{std::vector<std::uint8_t>(32 * 32 * 4), 32, 32};
  EXPECT_TRUE(running.app().create_window(chat));
}

TEST(App, MonitorsAreFoundByPointAndByTheWindowsCentre) {
  RunningApp running;
  auto& fake = running.fake();
  // The two monitors touch at x = 1920, and the right one starts 200 higher. It spans 1920 to 4480
  // across and -200 to 1240 down.
  fake.set_monitors({fw::Monitor{"left", {0, 0, 1920, 1080}, 1.0, {0, 0, 1920, 1040}},
                     fw::Monitor{"right", {1920, -200, 2560, 1440}, 1.5, {1920, -200, 2560, 1400}}});
  // Left and top edges belong to a monitor, right and bottom edges do not: 1919.5 is still left,
  // 1920 is right, 4480 is nowhere. The point at y = 1079 lies below the shorter 1040 rectangle
  // and is still found, so the full bounds decide. A point outside gets no monitor, not the
  // nearest one.
  struct Case {
    fw::Point point;
    std::optional<std::string> monitor;
  } cases[] = {
      {{0, 0}, "left"},       {{1919.5, 1079}, "left"}, {{1920, 0}, "right"},
      {{1920, -200}, "right"}, {{100, 1080}, std::nullopt}, {{-1, 10}, std::nullopt}, {{4480, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = running.app().monitor_from_point(c.point);
    EXPECT_EQ(found ? found->name : std::nullopt, c.monitor) << c.point.x << "," << c.point.y;
  }
  fw::WindowConfig chat;
  chat.label = "chat-1";
  chat.x = 1800;  // 1800..2220 wide: its centre lies on the right monitor
  chat.y = 0;
  chat.width = 420;
  chat.height = 640;
  ASSERT_TRUE(running.app().create_window(chat));
  // The centre is at 1800 + 420 / 2 = 2010 across and 640 / 2 = 320 down, past the seam at 1920,
  // although the window's left edge is on the left monitor.
  EXPECT_EQ(running.app().current_monitor("chat-1").value()->name, "right");
  EXPECT_EQ(running.app().current_monitor("chat-9").error(), "window not found: chat-9");
}

TEST(App, EventsReachListeningPagesOfAllWindowsOrOneAndBackEndListeners) {
  RunningApp running;
  auto& app = running.app();
  fw::WindowConfig chat;
  chat.label = "chat-1";
  ASSERT_TRUE(app.create_window(chat));
  running.listen("main", "sessions-changed");
  running.listen("chat-1", "sessions-changed");
  running.listen("chat-1", "capture-outcome-ready");
  std::vector<std::string> heard;
  auto id = app.listen("sessions-changed", [&](const std::string& p) { heard.push_back(p); });

  ASSERT_TRUE(app.emit("sessions-changed", R"({"b":1,"a":2})"));
  ASSERT_TRUE(app.emit_to("chat-1", "capture-outcome-ready", "{}"));
  ASSERT_TRUE(app.emit_to("main", "capture-outcome-ready", "{}"));  // main's page does not listen to it
  ASSERT_TRUE(app.emit_to("chat-9", "capture-outcome-ready", "{}"));  // no such window: nobody hears it
  // From here the back-end listener is gone, so it has heard just the first event, while the pages
  // go on receiving.
  app.unlisten(id);
  ASSERT_TRUE(app.emit("sessions-changed", "null"));
  ASSERT_EQ(std::get<std::string>(running.call("chat-1", "plugin:event|unlisten", R"({"event":"sessions-changed"})")),
            "null");
  ASSERT_TRUE(app.emit("sessions-changed", "2"));

  auto main_events = running.events_of("main");
  auto chat_events = running.events_of("chat-1");
  // main hears the three broadcasts. chat-1 also gets three: the first broadcast, its own capture
  // event and "null", but not "2", which comes after its unlisten.
  ASSERT_EQ(main_events.size(), 3u);
  // The payload arrives as the text that was sent, with "b" still ahead of "a"; parsing and
  // sorting it on the way would break this.
  EXPECT_EQ(main_events[0].payload_json, R"({"b":1,"a":2})");
  ASSERT_EQ(chat_events.size(), 3u);
  EXPECT_EQ(chat_events[1].event, "capture-outcome-ready");
  EXPECT_EQ(chat_events[2].payload_json, "null");
  EXPECT_EQ(heard, std::vector<std::string>{R"({"b":1,"a":2})"});
}

// Labels are compared whole, so a target of chat-1 does not admit chat-10. The rule does not ask
// whether a window exists: chat-gone matches by name alone.
TEST(EventTarget, AListenerHearsAnEventForOneWindowWhenItsTargetAdmitsThatLabel) {
  struct Row {
    fw::EventTarget target;
    const char* event_label;
    bool hears;
  } rows[] = {
      {fw::EventTarget::any(), "chat-1", true},
      {fw::EventTarget::any(), "chat-gone", true},
      {fw::EventTarget::window("chat-1"), "chat-1", true},
      {fw::EventTarget::window("chat-1"), "chat-2", false},
      {fw::EventTarget::window("chat-1"), "chat-10", false},
      {fw::EventTarget::window("chat-gone"), "chat-gone", true},
  };
  for (const auto& row : rows)
    EXPECT_EQ(fw::event_target_matches(row.target, row.event_label), row.hears)
        << row.target.label.value_or("any") << " / " << row.event_label;
}

// Pages and back-end listeners under one rule: a page's own window by default, or the target it
// names; the back-end's any window unless it names one.
TEST(App, AnEventForOneWindowReachesEveryListenerWhoseTargetAdmitsIt) {
  RunningApp running;
  auto& app = running.app();
  for (const char* label : {"chat-1", "chat-2"}) {
    fw::WindowConfig chat;
    chat.label = label;
    ASSERT_TRUE(app.create_window(chat));
  }
  running.listen("chat-1", "region");  // its own window
  // Gives the reply's JSON or the rejection's text as one string, so accepted and refused listens
  // are compared the same way.
  auto listen_as = [&](const char* label, const char* target) {
    auto reply = running.call(label, "plugin:event|listen", std::string(R"({"event":"region","target":)") + target + "}");
    return std::get_if<std::string>(&reply) ? std::get<std::string>(reply) : std::get<fw::Rejection>(reply).text;
  };
  ASSERT_EQ(listen_as("chat-2", R"({"kind":"Any"})"), "null");
  ASSERT_EQ(listen_as("main", R"({"kind":"WebviewWindow","label":"chat-gone"})"), "null");
  EXPECT_EQ(listen_as("main", R"({"kind":"Elsewhere"})"),
            R"(invalid argument `target`: expected {"kind":"Any"} or a kind with a label)");
  std::vector<std::string> any_heard, chat1_heard;
  app.listen("region", [&](const std::string& p) { any_heard.push_back(p); });
  app.listen("region", [&](const std::string& p) { chat1_heard.push_back(p); }, fw::EventTarget::window("chat-1"));

  ASSERT_TRUE(app.emit_to("chat-1", "region", "1"));
  ASSERT_TRUE(app.emit_to("chat-gone", "region", "2"));  // a closed window's label

  auto payloads = [&](const char* label) {
    std::vector<std::string> out;
    for (const auto& e : running.events_of(label)) out.push_back(e.payload_json);
    return out;
  };
  // Event 1 fits chat-1's default target and chat-2's Any; event 2 fits Any and main's named
  // chat-gone. A page is therefore reached through its listener's target, even when the event is
  // for another window.
  EXPECT_EQ(payloads("chat-1"), std::vector<std::string>{"1"});
  EXPECT_EQ(payloads("chat-2"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(payloads("main"), std::vector<std::string>{"2"});
  EXPECT_EQ(any_heard, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(chat1_heard, std::vector<std::string>{"1"});

  // Unlistening takes the target too; an event to all windows reaches every page that listens.
  ASSERT_EQ(std::get<std::string>(running.call("chat-2", "plugin:event|unlisten",
                                               R"({"event":"region","target":{"kind":"Any"}})")),
            "null");
  ASSERT_TRUE(app.emit("region", "3"));
  // Unchanged, as chat-2 has unlistened. main does get event 3 below, because a broadcast passes
  // over the label in its target.
  EXPECT_EQ(payloads("chat-2"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(payloads("main"), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(payloads("chat-1"), (std::vector<std::string>{"1", "3"}));
}

TEST(App, APageThatNeverListensReceivesNoEvent) {
  RunningApp running;
  auto& app = running.app();
  fw::WindowConfig chat;
  chat.label = "chat-1";
  ASSERT_TRUE(app.create_window(chat));
  // chat-1 listens and gets what main, which never listens, is sent too.
  running.listen("chat-1", fw::kFocusEvent);
  running.listen("chat-1", fw::kBlurEvent);
  running.listen("chat-1", "sessions-changed");
  for (const char* label : {"main", "chat-1"}) {
    // A focus or blur event goes to the page of the window it names: both windows get one here,
    // yet chat-1 ends up with a single focus and a single blur.
    app.dispatch_window_event(fw::WindowEvent{label, fw::WindowEventKind::Focused});
    app.dispatch_window_event(fw::WindowEvent{label, fw::WindowEventKind::Unfocused});
    ASSERT_TRUE(app.emit_to(label, "sessions-changed", "1"));
  }
  ASSERT_TRUE(app.emit("sessions-changed", "2"));

  EXPECT_TRUE(running.events_of("main").empty());
  std::vector<std::string> chat_events;
  for (const auto& e : running.events_of("chat-1")) chat_events.push_back(e.event + " " + e.payload_json);
  EXPECT_EQ(chat_events, (std::vector<std::string>{"fw://focus null", "fw://blur null", "sessions-changed 1",
                                                   "sessions-changed 2"}));

  // A page that navigates starts without subscriptions.
  app.forget_page_listens("chat-1");
  ASSERT_TRUE(app.emit("sessions-changed", "3"));
  // Still the four events from before: forgetting the page's listens dropped the subscription,
  // though the window stays open.
  EXPECT_EQ(running.events_of("chat-1").size(), 4u);
}

TEST(App, CommandsCarryTheCallersLabelAndUnknownOnesAreRejected) {
  RunningApp running([](fw::Builder& b) {
    b.invoke_handler([](fw::App& app, fw::Invocation& call) {
      // Returning false says the command is not this handler's, and the App then rejects the call
      // with "command ... not found". Returning true claims it.
      if (call.command != "whoami") return false;
      call.responder.resolve_json("\"" + call.label + (app.on_main_thread() ? "@main" : "@elsewhere") + "\"");
      call.responder.reject("second answer is ignored");
      return true;
    });
  });
  // No window chat-2 exists in this test; the label the handler sees is simply the one the call
  // was made with.
  auto reply = running.call("chat-2", "whoami", "{}");
  ASSERT_TRUE(std::holds_alternative<std::string>(reply));
  EXPECT_EQ(std::get<std::string>(reply), "\"chat-2@main\"");

  auto unknown = running.call("main", "who_am_i", "{}");
  ASSERT_TRUE(std::holds_alternative<fw::Rejection>(unknown));
  EXPECT_EQ(std::get<fw::Rejection>(unknown).text, "command who_am_i not found");
}

TEST(Runtime, RunsTasksAndBlockingWorkAndSurvivesAPanickingJob) {
  // The deliberate panic below would otherwise reach the usual hook. The old one must be put back
  // at the end, as other tests share the process.
  auto previous = util::set_panic_hook([](const util::PanicInfo&) {});
  fw::Runtime runtime(2, 4);
  std::atomic<int> done{0};
  // Queued first, so the jobs after it show that a panic ends neither the workers nor the idle
  // count.
  runtime.spawn([] { util::panic("task failed"); });
  for (int i = 0; i < 10; ++i) {
    runtime.spawn([&] { ++done; });
    runtime.spawn_blocking([&] { ++done; });
  }
  // The jobs hold the counter by reference, so all must be finished before it is read: ten rounds
  // of two jobs make 20, and the panicking one adds nothing.
  runtime.wait_idle();
  EXPECT_EQ(done.load(), 20);
  util::set_panic_hook(previous);
}

}  // namespace
