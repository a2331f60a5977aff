/*
 * Sends command calls through a CommandTable and reads the one reply that comes back. An Answer
 * turns a label, a command name and a body into an Invocation whose responder fills a promise; the
 * table reads the arguments, asks the window gate, then runs the body. A table straight from the
 * contract knows names, areas and gates but holds no bodies, so tests define their own or take the
 * wired table from build_command_table. Later tests cover event names and the commands that empty
 * AppState's maps of pending work, keyed by window label.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <map>
#include <regex>

#include "core/app_state.hpp"
#include "core/command_table.hpp"
#include "core/json_events.hpp"
#include "app/run.hpp"
#include "fw/fake_app.hpp"
#include "support/shared_cases.hpp"
#include "util/panic.hpp"

using namespace ruva;

using core::WindowGateClass;

namespace {

// Records the one answer of a call.
struct Answer {
  // Shared with the responder, which keeps its own copy and may answer from another thread. It is
  // declared before future because future is made from it. A second answer would make set_value
  // throw std::future_error.
  std::shared_ptr<std::promise<fw::InvokeReply>> promise = std::make_shared<std::promise<fw::InvokeReply>>();
  std::future<fw::InvokeReply> future = promise->get_future();
  fw::Invocation call(std::string label, std::string command, fw::InvokeBody body) {
    return fw::Invocation{std::move(label), std::move(command), std::move(body),
                          fw::Responder([p = promise](fw::InvokeReply r) { p->set_value(std::move(r)); })};
  }
  bool ready() { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

// Gives a marker instead of throwing for a resolved reply, so the failed comparison shows it;
// json() does the same for a refusal and adds its text.
std::string rejection(const fw::InvokeReply& r) {
  auto* x = std::get_if<fw::Rejection>(&r);
  return x ? x->text : "<resolved>";
}
std::string json(const fw::InvokeReply& r) {
  auto* x = std::get_if<std::string>(&r);
  return x ? *x : "<rejected: " + rejection(r) + ">";
}

// The label cases the pages' fake host is checked against too.
TEST(WindowGate, AdmitsLabelsByClassAndRefusesInGerman) {
  // The file holds a list of labels and, for each gate class name, a list of booleans in the same
  // order: entry i says whether that class admits label i.
  auto cases = testing_support::shared_cases("gates.json");
  ASSERT_TRUE(cases) << cases.error();
  const auto& labels = (*cases)["labels"];
  ASSERT_EQ((*cases)["admitted"].size(), 4u);
  for (const auto& [name, expected] : (*cases)["admitted"].items()) {
    auto gate = *core::parse_window_gate_class(name);
    ASSERT_EQ(expected.size(), labels.size()) << name;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      auto label = labels[i].get<std::string>();
      auto result = core::check_window_gate(label, gate);
      EXPECT_EQ(result.has_value(), expected[i].get<bool>()) << label << " / " << name;
      if (!result) {
        EXPECT_EQ(result.error(), "Fenster-Gate: " + label + " darf diesen Command nicht aufrufen (" + name + ")");
      }
    }
  }
}

TEST(CommandTable, AgreesWithTheCommandList) {
  auto table = core::CommandTable::from_contract();
  // The four gate counts below add up to this total, 2 + 2 + 2 + 93 = 99, so a new command has to
  // change both the total and the count of its gate.
  ASSERT_EQ(table->commands().size(), 99u);
  std::map<WindowGateClass, int> per_gate;
  for (const auto& c : table->commands()) ++per_gate[c.gate];
  EXPECT_EQ(per_gate[WindowGateClass::ControllerOnly], 2);
  EXPECT_EQ(per_gate[WindowGateClass::OverlayOnly], 2);
  EXPECT_EQ(per_gate[WindowGateClass::AppOrOverlay], 2);
  EXPECT_EQ(per_gate[WindowGateClass::AppOnly], 93);
  for (const char* name : {"clipboard_sequence", "show_retention_nudge"})
    EXPECT_EQ(table->find(name)->gate, WindowGateClass::ControllerOnly) << name;
  for (const char* name : {"report_region", "get_overlay_image"})
    EXPECT_EQ(table->find(name)->gate, WindowGateClass::OverlayOnly) << name;
  for (const char* name : {"close_overlays", "diagnostics_log_frontend"})
    EXPECT_EQ(table->find(name)->gate, WindowGateClass::AppOrOverlay) << name;
}

TEST(CommandWiring, EveryBodyIsDefinedByTheSubsystemItsContractAreaNames) {
  std::size_t bodies = 0;
  for (const auto& subsystem : app::subsystem_commands()) {
    // A fresh table for each subsystem, so a body found in it came from this define call and its
    // area can be held against the subsystem's own.
    auto table = core::CommandTable::from_contract();
    subsystem.define(*table);
    for (const auto& spec : table->commands()) {
      if (!table->has_body(spec.name)) continue;
      ++bodies;
      EXPECT_EQ(spec.area, subsystem.area) << spec.name;
    }
  }
  auto wired = app::build_command_table();
  // A command defined by two subsystems would count twice on the left and once on the right; a
  // body wired outside subsystem_commands would be missing on the left.
  EXPECT_EQ(bodies, static_cast<std::size_t>(std::ranges::count_if(
                        wired->commands(), [&](const auto& spec) { return wired->has_body(spec.name); })));
  // Every command of the contract has its body: none answers that it is not built yet.
  for (const auto& spec : wired->commands()) EXPECT_TRUE(wired->has_body(spec.name)) << spec.name;
}

class Dispatch : public testing::Test {
 protected:
  testing_support::RunningApp running;
  std::shared_ptr<core::CommandTable> table = core::CommandTable::from_contract();

  // Blocks until the reply is there, so it serves sync and async commands alike. A body that waits
  // for something the test does afterwards must not be called through it, since get() would not
  // return.
  fw::InvokeReply call_now(const std::string& label, const std::string& command, fw::InvokeBody body) {
    Answer a;
    auto inv = a.call(label, command, std::move(body));
    EXPECT_TRUE(table->handle(running.app(), inv)) << command;
    return a.future.get();
  }
};

TEST_F(Dispatch, EveryNameDispatchesAndOnlyTheExactNameDoes) {
  for (const auto& spec : table->commands()) {
    Answer a;
    // With an empty argument object a call may end in an argument error, a gate refusal or a
    // missing body. That is enough here: true from handle means the name was found, and any reply
    // counts.
    auto inv = a.call("chat-1", spec.name, std::string("{}"));
    EXPECT_TRUE(table->handle(running.app(), inv)) << spec.name;
    a.future.get();  // every call is answered
    std::string upper = spec.name;
    upper[0] = static_cast<char>(std::toupper(upper[0]));
    std::string hyphen = spec.name;
    std::replace(hyphen.begin(), hyphen.end(), '_', '-');
    for (const auto& wrong : {upper, hyphen, spec.name + " "}) {
      // A name without an underscore is unchanged by the replacement, so its hyphen form is the
      // right name and is left out.
      if (wrong == spec.name) continue;
      Answer b;
      auto bad = b.call("chat-1", wrong, std::string("{}"));
      EXPECT_FALSE(table->handle(running.app(), bad)) << wrong;
    }
  }
}

// The argument reader's texts, shared with the pages' fake host: every case is called from a
// window the gate refuses, so a clean read shows as the gate's text.
TEST_F(Dispatch, SharedArgumentCasesAnswerTheReadersExactTexts) {
  auto cases = testing_support::shared_cases("arguments.json");
  ASSERT_TRUE(cases) << cases.error();
  auto label = (*cases)["label"].get<std::string>();
  ASSERT_FALSE((*cases)["cases"].empty());
  for (const auto& c : (*cases)["cases"]) {
    auto command = c["command"].get<std::string>();
    EXPECT_EQ(rejection(call_now(label, command, util::to_json_text(c["args"]))), c["error"].get<std::string>())
        << command << " " << c["args"];
  }
}

TEST_F(Dispatch, ArgumentErrorsComeBeforeTheGate) {
  struct Case {
    const char* command;
    fw::InvokeBody body;
    const char* text;
  } cases[] = {
      {"set_always_on_top", std::string("{}"),
       "invalid args `value` for command `set_always_on_top`: command set_always_on_top missing required key value"},
      {"set_always_on_top", std::string(R"({"value":"yes"})"),
       "invalid args `value` for command `set_always_on_top`: invalid type: string \"yes\", expected a boolean"},
      {"set_always_on_top", fw::RawPayload{{1, 2, 3}, {}},
       "invalid args `value` for command `set_always_on_top`: command set_always_on_top expected a value for key "
       "value but the IPC call used a bytes payload"},
      {"rename_session", std::string(R"({"id":"s1"})"),
       "invalid args `title` for command `rename_session`: command rename_session missing required key title"},
  };
  for (auto& c : cases) {
    // An overlay may call none of these, yet it sees the argument error first.
    EXPECT_EQ(rejection(call_now("overlay-1", c.command, c.body)), c.text);
  }
  // With readable arguments the same command and label get as far as the gate, which now answers.
  EXPECT_EQ(rejection(call_now("overlay-1", "set_always_on_top", std::string(R"({"value":true})"))),
            "Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)");
  EXPECT_EQ(rejection(call_now("chat-2", "clipboard_sequence", std::string("{}"))),
            "Fenster-Gate: chat-2 darf diesen Command nicht aufrufen (ControllerOnly)");
}

// Four are in the table and two are checked by field, because their answers are objects. The
// fixture's table has no bodies, so these answers come from the dispatch itself and not from a
// command's own code.
TEST_F(Dispatch, SixReadOnlyCommandsAnswerARefusedCallerNeutrally) {
  struct Case {
    const char* command;
    const char* answer;
  } cases[] = {
      {"permission_statuses", "[]"},
      {"legacy_app_installed", "false"},
      {"pick_folder", "null"},
      {"pick_files", "null"},
  };
  for (auto& c : cases) EXPECT_EQ(json(call_now("overlay-1", c.command, std::string("{}"))), c.answer) << c.command;

  auto pin = util::parse_json(json(call_now("overlay-1", "taskbar_pin_status", std::string("{}"))));
  ASSERT_TRUE(pin);
  EXPECT_EQ((*pin)["supported"], false);
  EXPECT_EQ((*pin)["reason"], "Window is not allowed to inspect taskbar pinning.");
  auto caps = util::parse_json(json(call_now("overlay-1", "platform_capabilities", std::string("{}"))));
  ASSERT_TRUE(caps);
  EXPECT_TRUE(caps->is_object());
  // Any other refused command is an error.
  EXPECT_EQ(rejection(call_now("overlay-1", "get_app_data_path", std::string("{}"))),
            "Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)");
}

TEST_F(Dispatch, AnAsyncBodyThatPanicsIsStillAnswered) {
  // Keeps the intended panic quiet. The previous hook goes back after call_now has returned,
  // because the body panics on the runtime and the reply shows that it has done so.
  auto previous = util::set_panic_hook([](const util::PanicInfo&) {});
  table->define("get_system_colors", [](core::CommandCall&) -> util::Result<core::CommandOutput> {
    util::panic("the body failed");
  });
  auto answer = rejection(call_now("chat-1", "get_system_colors", std::string("{}")));
  util::set_panic_hook(previous);
  EXPECT_TRUE(std::regex_match(answer, std::regex("task [0-9]+ panicked"))) << answer;
}

TEST_F(Dispatch, SyncAnswersBeforeReturningAsyncLaterOnTheRuntime) {
  // Holds the async body until the test lets it go. A shared_future can be copied, so the lambda
  // keeps its own copy and stays copyable itself.
  std::promise<void> release;
  auto released = release.get_future().share();
  table->define("set_always_on_top", [](core::CommandCall& c) -> util::Result<core::CommandOutput> {
    return util::Json{{"label", c.label}, {"value", c.arg(0)}};
  });
  table->define("get_system_colors", [released](core::CommandCall&) -> util::Result<core::CommandOutput> {
    released.wait();
    return util::Json("later");
  });

  Answer sync;
  auto sync_call = sync.call("chat-1", "set_always_on_top", std::string(R"({"value":true,"extra":1})"));
  ASSERT_TRUE(table->handle(running.app(), sync_call));
  // Ready without any wait, because the sync body ran inside handle. The extra key in the
  // arguments was ignored.
  ASSERT_TRUE(sync.ready());
  EXPECT_EQ(json(sync.future.get()), R"({"label":"chat-1","value":true})");

  Answer async;
  auto async_call = async.call("main", "get_system_colors", std::string("{}"));
  ASSERT_TRUE(table->handle(running.app(), async_call));
  // Cannot be ready, whatever the threads do, because the body is blocked on release. Had handle
  // run this body inline, the line above would hang.
  EXPECT_FALSE(async.ready());
  release.set_value();
  EXPECT_EQ(json(async.future.get()), R"("later")");

  // Arguments and gate are passed here, so the missing body is what answers.
  EXPECT_EQ(rejection(call_now("chat-1", "rename_session", std::string(R"({"id":"a","title":"b"})"))),
            "The command rename_session is not available in this build yet.");
}

TEST(Events, NamesOutsideTheAllowedSetAreRefused) {
  testing_support::RunningApp running;
  for (const char* ok : {"sessions-changed", "fw://focus", "a_b:c/d-1"}) {
    running.listen("main", ok);
    EXPECT_TRUE(core::emit_json_event(running.app(), ok, util::Json::object())) << ok;
  }
  // In turn an empty name, a space, a letter outside ASCII, a dot and a question mark.
  for (const char* bad : {"", "sessions changed", "caf\xC3\xA9", "a.b", "x?"}) {
    EXPECT_FALSE(core::emit_json_event(running.app(), bad, util::Json::object())) << bad;
    EXPECT_FALSE(core::emit_unit_event(running.app(), bad)) << bad;
  }
  std::vector<std::string> heard;
  running.app().listen("sessions-changed", [&](const std::string& payload) { heard.push_back(payload); });
  EXPECT_TRUE(core::emit_unit_event(running.app(), "sessions-changed"));
  auto received = running.events_of("main");
  // Three good names plus one unit event; the refused names added nothing. Index 0 is the first
  // JSON event and index 3 the unit event, whose payload is null.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].payload_json, "{}");
  EXPECT_EQ(received[3].payload_json, "null");
  EXPECT_EQ(heard, std::vector<std::string>{"null"});
}

TEST(TakePendingStartup, HandsOutRetentionBeforeCaptureAndEachValueOnce) {
  testing_support::RunningApp running;
  auto state = std::make_shared<core::AppState>();
  running.app().manage(state);
  auto table = app::build_command_table();
  auto take = [&](const std::string& label) {
    Answer a;
    auto inv = a.call(label, "take_pending_startup", std::string("{}"));
    table->handle(running.app(), inv);
    return json(a.future.get());
  };
  (**state->pending_startups.lock())["chat-1"] = "Remember to clean up";
  (**state->pending_hotkey_events.lock())["chat-1"] = 7;
  (**state->pending_startups.lock())["chat-2"] = "";
  (**state->pending_hotkey_events.lock())["chat-2"] = 8;

  // chat-1 holds both kinds: the first call removes the text and leaves sequence 7, the second
  // removes that, the third finds nothing. For chat-2 the same call that drops the empty text goes
  // on to sequence 8, so no answer is spent on it.
  EXPECT_EQ(take("chat-1"), R"({"kind":"retention","text":"Remember to clean up"})");
  EXPECT_EQ((**state->pending_hotkey_events.lock()).count("chat-1"), 1u);  // left for consume_hotkey_event
  EXPECT_EQ(take("chat-1"), R"({"kind":"capture","sequence":7})");
  EXPECT_EQ(take("chat-1"), "null");
  EXPECT_EQ(take("chat-2"), R"({"kind":"capture","sequence":8})");  // an empty text is discarded
  EXPECT_EQ(take("chat-2"), "null");
  EXPECT_EQ(take("chat-3"), "null");
}

TEST(ConsumeHotkeyEvent, RemovesOnlyTheMatchingSequenceOfTheCaller) {
  testing_support::RunningApp running;
  auto state = std::make_shared<core::AppState>();
  running.app().manage(state);
  auto table = app::build_command_table();
  auto consume = [&](const std::string& label, const std::string& args) {
    Answer a;
    auto inv = a.call(label, "consume_hotkey_event", args);
    table->handle(running.app(), inv);
    return json(a.future.get());
  };
  (**state->pending_hotkey_events.lock())["chat-1"] = 4;
  // The one entry, chat-1 with 4, survives another label with the right number and the right label
  // with 5. The match removes it, and the repeat finds nothing.
  EXPECT_EQ(consume("chat-2", R"({"sequence":4})"), "false");
  EXPECT_EQ(consume("chat-1", R"({"sequence":5})"), "false");
  EXPECT_EQ(consume("chat-1", R"({"sequence":4})"), "true");
  EXPECT_EQ(consume("chat-1", R"({"sequence":4})"), "false");
}

TEST(Commands, AnswerAppStateMissingWithoutTheState) {
  testing_support::RunningApp running;
  auto table = app::build_command_table();
  Answer a;
  auto inv = a.call("chat-1", "take_pending_startup", std::string("{}"));
  table->handle(running.app(), inv);
  EXPECT_EQ(rejection(a.future.get()), "AppState fehlt");
}

}  // namespace
