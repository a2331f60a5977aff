/*
 * Drives the framework's `plugin:` commands as pages call them, through a running app on the
 * scripted backend and with the shipped configuration. A call passes the permission table first,
 * then for fetches the URL scope, and only then reaches a command, which may still find that the
 * caller has no window. Each test flattens the reply to text and then looks at the app's state or
 * the backend's operation log to see what really happened. The window label decides much of the
 * outcome, so tests open windows under labels that the configuration treats differently.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "fw/config/config.hpp"
#include "fw/fake_app.hpp"
#include "fw/instance/instance_client.hpp"
#include "support/source_dir.hpp"

using namespace ruva;

using testing_support::RunningApp;

namespace {

// Returned as raw text rather than parsed, because one test inserts extra keys before parsing it.
std::string shipped_config() {
  std::ifstream in(testing_support::source_dir() + "/config/app.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Using the real configuration means that a change to its permissions or fetch scope can fail
// these tests.
fw::Context shipped_context() { return *fw::parse_app_config(shipped_config()); }

// Turns the three kinds of reply into one string, so a rejection can be compared like a result.
// The prefix keeps a rejection apart from JSON text; raw bytes are only reported as "raw".
std::string answer(const fw::InvokeReply& r) {
  if (auto* json = std::get_if<std::string>(&r)) return *json;
  if (auto* rejected = std::get_if<fw::Rejection>(&r)) return "rejected: " + rejected->text;
  return "raw";
}

class FrameworkCommands : public ::testing::Test {
 protected:
  RunningApp running{[](fw::Builder& b) {
                       // Claims whatever command reaches the application, so a reply of "app
                       // command" proves that the call was routed there.
                       b.invoke_handler([](fw::App&, fw::Invocation& call) {
                         call.responder.resolve_json("\"app command\"");
                         return true;
                       });
                       b.on_window_event([](fw::App&, const fw::WindowEvent& e) {
                         if (e.kind == fw::WindowEventKind::CloseRequested && e.label == "main") e.prevent_close();
                       });
                     },
                     {}, shipped_context()};
  // Must stay below `running`, which has to be constructed before the reference can be taken.
  fw::App& app = running.app();

  void open(const std::string& label) {
    fw::WindowConfig w;
    w.label = label;
    w.visible = false;
    // The size commands tested below answer with this 420 by 640.
    w.width = 420;
    w.height = 640;
    ASSERT_TRUE(app.create_window(w));
  }
};

TEST_F(FrameworkCommands, PermissionTableDecidesBeforeTheCommandRuns) {
  open("overlay-1");
  open("chat-1");
  EXPECT_EQ(answer(running.call("overlay-1", "plugin:store|get", "{}")),
            "rejected: plugin:store|get not allowed for window overlay-1");
  EXPECT_EQ(answer(running.call("main", "plugin:window|minimize", "{}")),
            "rejected: plugin:window|minimize not allowed for window main");
  EXPECT_EQ(answer(running.call("chat-1", "plugin:window|minimize", "{}")), "null");
  // This call passes the permission table and fails later, as the different text shows: allowed,
  // but without an implementation.
  EXPECT_EQ(answer(running.call("chat-1", "plugin:window|theme", "{}")),
            "rejected: plugin:window|theme is not available in this build");
  // The program's own commands go to the application's handler, whatever the window.
  EXPECT_EQ(answer(running.call("overlay-1", "report_region", "{}")), "\"app command\"");
  // The entry is still the last one, so the two calls after it left nothing in the backend's log.
  EXPECT_EQ(running.fake().operations().back(), "minimize chat-1");
}

TEST_F(FrameworkCommands, FetchesOutsideTheScopeAreRefusedBeforeTheComponentSeesThem) {
  open("chat-1");
  int reached = 0;
  app.define_framework_command("plugin:http|fetch", [&](fw::App&, fw::Invocation& call) {
    // Counted before the reply is resolved, since the waiting test continues as soon as the reply
    // arrives.
    ++reached;
    call.responder.resolve_json("1");
  });
  EXPECT_EQ(answer(running.call("chat-1", "plugin:http|fetch", R"({"method":"GET","url":"http://10.0.0.2:11434/"})")),
            "rejected: url not allowed on the configured scope: http://10.0.0.2:11434/");
  EXPECT_EQ(reached, 0);
  EXPECT_EQ(answer(running.call("chat-1", "plugin:http|fetch", R"({"method":"GET","url":"http://127.0.0.1:11434/"})")),
            "1");
  EXPECT_EQ(reached, 1);
}

TEST_F(FrameworkCommands, PagesListenPerWindowAndForgetOnNavigation) {
  open("chat-1");
  EXPECT_FALSE(app.page_listens("chat-1", "sessions-changed"));
  EXPECT_EQ(answer(running.call("chat-1", "plugin:event|listen", R"({"event":"sessions-changed"})")), "null");
  EXPECT_TRUE(app.page_listens("chat-1", "sessions-changed"));
  EXPECT_FALSE(app.page_listens("main", "sessions-changed"));
  app.forget_page_listens("chat-1");
  EXPECT_FALSE(app.page_listens("chat-1", "sessions-changed"));
  EXPECT_EQ(answer(running.call("chat-1", "plugin:event|listen", "{}")), "rejected: missing text argument `event`");
  // Only the first 38 characters are compared, up to the "plu" of the command name, so the rest of
  // the text may change freely.
  EXPECT_EQ(answer(running.call("chat-1", "plugin:event|listen", "{bad")).substr(0, 38),
            "rejected: invalid args for command plu");

  // A page's emit reaches every listening window with the payload text in its key order.
  running.listen("main", "factory-reset");
  ASSERT_EQ(answer(running.call("chat-1", "plugin:event|emit", R"({"event":"factory-reset","payload":{"b":1,"a":2}})")),
            "null");
  // Keeps the event count as a baseline for the refused emits at the end of the test.
  auto events = running.events_of("main");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event, "factory-reset");
  EXPECT_EQ(events.back().payload_json, R"({"b":1,"a":2})");

  // A name the framework does not accept fails both ways a page can emit, and reaches no one.
  auto refusal = "rejected: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  EXPECT_EQ(answer(running.call("chat-1", "plugin:event|emit", R"({"event":"factory reset"})")), refusal);
  EXPECT_EQ(answer(running.call("chat-1", "plugin:event|emit_to", R"({"target":"main","event":"a.b"})")), refusal);
  // Queued deliveries run before this count is taken, so an event wrongly sent by either emit
  // would show up.
  EXPECT_EQ(running.events_of("main").size(), events.size());
}

TEST_F(FrameworkCommands, WindowPlacementAndMonitorsInPhysicalPixels) {
  open("chat-1");
  // The second monitor covers x from 1920 up to 4480, so the point at 2000 falls on it. Its scale
  // of 1.5 must not change the reported numbers: the width stays 2560.
  running.fake().set_monitors({fw::Monitor{"A", {0, 0, 1920, 1080}, 1.0, {0, 0, 1920, 1040}},
                               fw::Monitor{std::nullopt, {1920, 0, 2560, 1440}, 1.5, {1920, 0, 2560, 1400}}});
  running.fake().set_cursor(fw::Point{2000, 50});
  EXPECT_EQ(answer(running.call("chat-1", "plugin:window|set_position", R"({"x":750,"y":220})")), "null");
  EXPECT_EQ(answer(running.call("chat-1", "plugin:window|outer_position", "{}")), R"({"x":750.0,"y":220.0})");
  EXPECT_EQ(answer(running.call("chat-1", "plugin:window|outer_size", "{}")), R"({"width":420.0,"height":640.0})");
  EXPECT_EQ(answer(running.call("chat-1", "plugin:window|cursor_position", "{}")), R"({"x":2000.0,"y":50.0})");
  EXPECT_EQ(answer(running.call("chat-1", "plugin:window|monitor_from_point", R"({"x":2000,"y":50})")),
            R"({"x":1920.0,"y":0.0,"width":2560.0,"height":1440.0,"name":null,"scaleFactor":1.5,)"
            R"("workArea":{"x":1920.0,"y":0.0,"width":2560.0,"height":1400.0}})");
  // x = -5 lies left of both monitors, so no monitor is found and the answer is null, not a
  // rejection.
  EXPECT_EQ(answer(running.call("chat-1", "plugin:window|monitor_from_point", R"({"x":-5,"y":50})")), "null");
  // No window `overlay-1` was opened here, yet the answer is about permission: the table is
  // consulted before the window is looked up.
  EXPECT_EQ(answer(running.call("overlay-1", "plugin:window|set_position", R"({"x":1,"y":1})")),
            "rejected: plugin:window|set_position not allowed for window overlay-1");
}

TEST_F(FrameworkCommands, PlacementCommandsNeedTheCallersWindow) {
  open("chat-1");
  struct Case {
    const char* command;
    const char* args;
    const char* answer;  // for chat-1; chat-9 has no window
  } cases[] = {
      {"plugin:window|inner_position", "{}", R"({"x":0.0,"y":0.0})"},
      {"plugin:window|inner_size", "{}", R"({"width":420.0,"height":640.0})"},
      {"plugin:window|scale_factor", "{}", "1.0"},
      {"plugin:window|current_monitor", "{}", R"({"x":0.0,"y":0.0,"width":1920.0,"height":1080.0,"name":"FAKE-1",)"
                                              R"("scaleFactor":1.0,"workArea":{"x":0.0,"y":0.0,"width":1920.0,"height":1040.0}})"},
      {"plugin:window|start_dragging", "{}", "null"},
      {"plugin:window|start_resize_dragging", R"({"direction":"NorthEast"})", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(running.call("chat-1", c.command, c.args)), c.answer) << c.command;
    // `chat-9` gets past the permission table as `chat-1` does, so the refusal comes from the
    // missing window.
    EXPECT_EQ(answer(running.call("chat-9", c.command, c.args)), "rejected: window not found: chat-9") << c.command;
  }
  auto ops = running.fake().operations();
  // The `chat-9` calls ran between and after these two. Finding the `chat-1` entries side by side
  // at the end shows that the refused calls never reached the backend.
  EXPECT_EQ(std::vector<std::string>(ops.end() - 2, ops.end()),
            (std::vector<std::string>{"start-dragging chat-1", "start-resize-dragging chat-1 NorthEast"}));
}

TEST_F(FrameworkCommands, CloseIsDestroyUnlessTheApplicationKeepsTheWindow) {
  open("chat-1");
  // Nothing prevents this close, so the window is gone by the time the reply arrives.
  EXPECT_EQ(answer(running.call("chat-1", "plugin:window|close", "{}")), "null");
  EXPECT_FALSE(app.window("chat-1"));
  // The fixture's window-event listener keeps "main" (as the application core does: it hides it).
  EXPECT_EQ(answer(running.call("main", "plugin:window|close", "{}")), "null");
  EXPECT_TRUE(app.window("main"));
}

// Keys that differ only by a lone half (a page's object can hold both, a file may be written so)
// read as one key with the later value in every reader that refuses a repeated key; none refuses
// the message, the peer's hand-over or the configuration for them.
TEST_F(FrameworkCommands, KeysThatDifferOnlyByALoneHalfDoNotRefuseWhatHoldsThem) {
  open("chat-1");
  // In a raw string these are JSON escapes, not bytes. Both halves read as U+FFFD, so the two keys
  // become the same one. The trailing comma lets the text stand before another member.
  const std::string keys = R"("k\ud800":1,"k\udc00":2,)";
  std::string config = shipped_config();
  // Inserted right behind the first brace, so the keys land in the top-level object.
  config.insert(config.find('{') + 1, keys);
  struct Case {
    const char* reader;
    std::function<std::string()> read;
    std::string expected;
  } cases[] = {
      {"a page's command arguments", [&] {
         return answer(running.call("chat-1", "plugin:event|listen", "{" + keys + R"("event":"sessions-changed"})"));
       }, "null"},
      {"another start's hand-over", [&] {
         auto message = fw::parse_instance_message("{" + keys + R"("args":["ruvadi://"],"cwd":"/"})");
         return message ? message->args.at(0) : "<refused>";
       }, "ruvadi://"},
      {"the configuration", [&] {
         // On failure the error text is returned instead, so the comparison below prints the
         // reason.
         auto context = fw::parse_app_config(config);
         return context ? context->identifier : context.error();
       }, shipped_context().identifier},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(), c.expected) << c.reader;
  // The "null" reply alone would not show that `event` was still read correctly beside the merged
  // keys.
  EXPECT_TRUE(app.page_listens("chat-1", "sessions-changed"));
}

}  // namespace
