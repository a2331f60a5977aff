/*
 * Hands start arguments and links to the launch functions and reads off what they ask for. The
 * test holds the receiving end of the worker's channel, so each request can be drained and named
 * by requests(). Ask links turn into chat windows whose text comes from the link, the clipboard or
 * a hand-off file; callback links are kept in AppState and announced to the pages as an event.
 * Links arrive through the argument list or the deep-link component, and the last tests check that
 * a link known to both is acted on once.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "app/launch.hpp"
#include "app/windows_harness.hpp"
#include "fw/desktop/deep_link.hpp"
#include "support/poison.hpp"
#include "util/json.hpp"
#include "util/utf.hpp"

using namespace ruva;
using testing_support::WindowsHarness;
namespace action = core::window_action;

namespace {

using Args = std::vector<std::string>;

// Puts a program path in front, since the launch functions take the whole argument list as a
// process gets it.
Args launch(Args args) {
  args.insert(args.begin(), "/opt/ruva-di/ruva-di");
  return args;
}

void write_file(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are written before the
  // code under test looks for them.
  std::ofstream(file, std::ios::binary) << bytes;
}

// Counts pieces, not bytes: 20,000 times é is 20,000 characters but 40,000 bytes of UTF-8, so the
// cases below show that the limit counts characters.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The application with the deep-link component, the test at the lifecycle worker's end, and
// the local application-data folder (where hand-off files go) of its own.
struct Launch : testing::Test {
  // The arguments are set on the builder, before the application exists; fixtures derived from
  // this one pass their own.
  explicit Launch(Args args = launch({}))
      : h(WindowsHarness::Options{.prepare = [args](fw::Builder& b) {
          b.launch_args(args);
          b.component(fw::deep_link_component());
        }}) {}

  WindowsHarness h;
  util::Receiver<core::WindowAction> worker = h.connect_worker();
  testing_support::TempFolder local;
  std::filesystem::path handoff = local / "app.ruvadi" / "handoff";

  void SetUp() override { h.os.set_environment_variable(u"LOCALAPPDATA", util::utf8_to_utf16(local.path().string()).value()); }

  // What the worker was asked for since the last look: "chat", "chat: <startup text>",
  // "settings", "onboarding", "capture", "show <label>", "exit".
  std::vector<std::string> requests() {
    std::vector<std::string> seen;
    // Takes what is queued and does not wait. After work posted to the main thread, settle() has
    // to come first, or a request may not be here yet.
    while (auto sent = worker.try_recv()) {
      if (auto* open = std::get_if<action::Open>(&*sent)) {
        // The hotkey event is looked at before the URL, and a URL of neither mode counts as a
        // chat.
        std::string what = open->hotkey_event                                  ? "capture"
                           : open->url.starts_with("index.html?mode=settings")   ? "settings"
                           : open->url.starts_with("index.html?mode=onboarding") ? "onboarding"
                                                                                 : "chat";
        // A copy made under the lock. The text is not part of the request: it is filed under the
        // new window's label, and reading it here leaves it there.
        auto startups = **h.state->pending_startups.lock();
        if (auto it = startups.find(open->label); it != startups.end()) what += ": " + it->second;
        seen.push_back(what);
      } else if (std::holds_alternative<action::Exit>(*sent)) {
        seen.push_back("exit");
      } else if (auto* show = std::get_if<action::Show>(&*sent)) {
        seen.push_back("show " + show->label);
      }
    }
    return seen;
  }
  std::vector<std::string> kept_links() { return **h.state->pending_deep_links.lock(); }
  std::vector<std::string> announced() {
    std::vector<std::string> payloads;
    for (const auto& e : h.running.events_of("main"))
      if (e.event == "deep-link-opened") payloads.push_back(e.payload_json);
    return payloads;
  }
};

TEST_F(Launch, TheFirstMatchingFlagDecidesAndHiddenAndQuitComeFirst) {
  struct Case {
    Args args;
    std::vector<std::string> requests;
  } cases[] = {
      {{"--hidden", "--quit"}, {}},
      {{"--capture", "--quit"}, {"exit"}},
      {{"--settings", "--capture"}, {"settings"}},
      {{"--capture", "--settings"}, {"capture"}},
      {{}, {"chat"}},
      {{"--unknown"}, {"chat"}},
      {{"ruvadi://"}, {"chat"}},
      {{"ruvadi://ask?text=hi", "--settings"}, {}},
      {{"ruvadi:/", "--onboarding"}, {"onboarding"}},
      {{"--resume", "--settings"}, {"chat"}},  // no last chat window: a new one
      {{"--new-chat", "--settings"}, {"chat"}},
  };
  // --capture --quit gives exit although --capture stands first, while --settings --capture goes
  // by position. An ask link asks for nothing here, even with a flag behind it, because this
  // function leaves it to the link handling; ruvadi:/ is no such link and lets --onboarding
  // through. Draining after each case keeps requests from leaking into the next.
  for (const auto& c : cases) {
    app::handle_launch_args(h.app(), launch(c.args));
    EXPECT_EQ(requests(), c.requests) << testing::PrintToString(c.args);
  }
}

TEST_F(Launch, ResumeShowsTheLastChatWindow) {
  ASSERT_TRUE(h.app().create_window(fw::WindowConfig{.label = "chat-7", .visible = false}));
  **h.state->last_chat_window.lock() = "chat-7";
  app::handle_launch_args(h.app(), launch({"--resume"}));
  EXPECT_EQ(requests(), std::vector<std::string>{"show chat-7"});
}

TEST(LaunchLinks, AskAndCallbackLinksAreToldApartFromOtherSchemeTexts) {
  struct Case {
    const char* text;
    bool ask, callback;
  } cases[] = {
      {"ruvadi://ask", true, false},          {"ruvadi://ask/?text=a", true, false},
      {"ruvadi://ask#id=7", true, false},     {"ruvadi://ask///", true, false},
      {"ruvadi://asking", false, false},      {"ruvadi://ask/x", false, false},
      {"RUVADI://ask", false, false},         {"ruvadi://auth/callback", false, true},
      {"ruvadi://auth/callback?code=c&state=s", false, true},
      {"ruvadi://auth/callback#c", false, true}, {"ruvadi://auth/callbacks", false, false},
      {"ruvadi://auth/callback/", false, false}, {"ruvadi://", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::is_ask_deep_link(c.text), c.ask) << c.text;
    EXPECT_EQ(app::is_auth_callback_url(c.text), c.callback) << c.text;
  }
  // Order and duplicates are kept, flags and near misses dropped: five arguments leave three.
  EXPECT_EQ(app::collect_deep_link_args(launch({"--hidden", "ruvadi://ask?text=a", "ruvadi://asking",
                                                 "ruvadi://auth/callback?code=1", "ruvadi://ask?text=a"})),
            (Args{"ruvadi://ask?text=a", "ruvadi://auth/callback?code=1", "ruvadi://ask?text=a"}));
}

TEST_F(Launch, TextAndClipboardAskLinksOpenAChatWindowWithTheirText) {
  // A plus sign and %20 become spaces, %25 a percent sign, and a broken escape such as %zz or a
  // cut-off %4 stays as written, so 100%25%zz%4 gives 100%%zz%4. A text that is not UTF-8, is
  // blank or has more than 20,000 characters opens nothing. An empty list means no window at all,
  // while "chat" alone is a window without a text.
  struct Case {
    std::string link;
    std::vector<std::string> requests;
  } cases[] = {
      {"ruvadi://ask?text=a%20b+c", {"chat: a b+c"}},
      {"ruvadi://ask?text=%C3%A4%e2%82%AC", {"chat: ä€"}},
      {"ruvadi://ask?text=%FF", {}},
      // An encoded lone half is U+FFFD, whichever half and wherever (UTF-8 has no pairs).
      {"ruvadi://ask?text=a%ED%A0%BDb%ED%B0%80", {"chat: a\uFFFDb\uFFFD"}},
      {"ruvadi://ask?text=%ED%A0%BD%ED%B8%80", {"chat: \uFFFD\uFFFD"}},
      {"ruvadi://ask?text=%ED%A0%BD%FF", {}},
      {"ruvadi://ask?text=100%25%zz%4", {"chat: 100%%zz%4"}},
      {"ruvadi://ask#text=x&y=z#w", {"chat: x&y=z#w"}},
      {"ruvadi://ask///?text=x", {"chat: x"}},
      {"ruvadi://ask?text=%20%09%0A", {}},
      {"ruvadi://ask?text=" + repeat("é", 20'000), {"chat: " + repeat("é", 20'000)}},
      {"ruvadi://ask?text=" + repeat("é", 20'001), {}},
      {"ruvadi://ask?clipboard=1", {"chat"}},  // an empty clipboard: an empty chat window
      {"ruvadi://ask?clipboard=1&x", {}},
      {"ruvadi://ask?foo=1", {}},
      {"ruvadi://ask?te", {}},
      {"ruvadi://ask", {}},
      {"ruvadi://asking?text=x", {}},
  };
  for (const auto& c : cases) {
    app::handle_ask_deep_links(h.app(), {c.link});
    EXPECT_EQ(requests(), c.requests) << c.link.substr(0, 60);
  }
}

TEST_F(Launch, AClipboardAskLinkTakesTheCopiedTextWithinTheLimit) {
  auto copy = [&](const std::u16string& text) {
    // The clipboard format is UTF-16 with a closing zero. The vector is zero-filled and one unit
    // longer than the text, so the end mark is already there: the 14 units of the first text take
    // 30 bytes.
    std::vector<std::uint8_t> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    h.os.copy_as_other_program({.items = {{win32::kCF_UNICODETEXT, bytes}}});
  };
  copy(u"\r\ncopied text\n");
  app::handle_ask_deep_links(h.app(), {"ruvadi://ask?clipboard=1"});
  EXPECT_EQ(requests(), std::vector<std::string>{"chat: copied text"});
  // Too long by one: the window still opens, but without the text. A text link of that length
  // opens nothing.
  copy(std::u16string(20'001, u'x'));
  app::handle_ask_deep_links(h.app(), {"ruvadi://ask?clipboard=1"});
  EXPECT_EQ(requests(), std::vector<std::string>{"chat"});
}

TEST_F(Launch, AnIdLinkReadsItsHandOffFileOnceAndDeletesIt) {
  write_file(handoff / "12.txt", "from another program");
  write_file(handoff / "13.txt", repeat("ü", 20'001));
  write_file(handoff / "14.txt", repeat("ü", 20'000));
  write_file(handoff / "15.txt", "\xff\xfe not text");
  write_file(handoff / "16.txt", " \n ");
  // A Windows text written out unchecked: its lone half is U+FFFD, the rest of the ask stays.
  write_file(handoff / "17.txt", "half \xED\xA0\xBD of an emoji");
  // 12 is asked for twice to show that the first reading used the file up, and the slashes around
  // the digits are dropped. Three of the seven links open a window: 13 is too long, 15 is not
  // UTF-8 and 16 is blank.
  app::handle_ask_deep_links(h.app(), {"ruvadi://ask?id=12/", "ruvadi://ask?id=12", "ruvadi://ask#id=/13",
                                       "ruvadi://ask?id=14", "ruvadi://ask?id=15", "ruvadi://ask?id=16",
                                       "ruvadi://ask?id=17"});
  EXPECT_EQ(requests(), (std::vector<std::string>{"chat: from another program", "chat: " + repeat("ü", 20'000),
                                                  "chat: half \uFFFD of an emoji"}));
  // The files whose text was refused are gone as well, not just those that opened a window.
  for (const char* name : {"12.txt", "13.txt", "14.txt", "15.txt", "16.txt", "17.txt"})
    EXPECT_FALSE(std::filesystem::exists(handoff / name)) << name;
}

TEST_F(Launch, AnIdThatIsNotDigitsTouchesNoFile) {
  // The files lie where a looser reading of the ids would look: .txt for an empty id, 1.txt for
  // the leading digit of 1a, and the 7.txt one folder up for ../7.
  for (const char* name : {"1a.txt", "1.txt", ".txt", "..txt"}) write_file(handoff / name, "kept");
  write_file(local / "app.ruvadi" / "7.txt", "kept");
  app::handle_ask_deep_links(h.app(), {"ruvadi://ask?id=1a", "ruvadi://ask?id=", "ruvadi://ask?id=//",
                                       "ruvadi://ask?id=../7", "ruvadi://ask?id=-1"});
  EXPECT_EQ(requests(), std::vector<std::string>{});
  for (const char* name : {"1a.txt", "1.txt", ".txt", "..txt"}) EXPECT_TRUE(std::filesystem::exists(handoff / name));
  EXPECT_TRUE(std::filesystem::exists(local / "app.ruvadi" / "7.txt"));
}

TEST_F(Launch, WithoutLocalAppDataTheHandOffFolderIsInTheTemporaryFolder) {
  testing_support::TempFolder temp;
  h.os.set_environment_variable(u"LOCALAPPDATA", std::nullopt);
  h.os.set_environment_variable(u"TMP", util::utf8_to_utf16(temp.path().string()).value());
  write_file(temp / "app.ruvadi" / "handoff" / "5.txt", "in temp");
  app::handle_ask_deep_links(h.app(), {"ruvadi://ask?id=5"});
  EXPECT_EQ(requests(), std::vector<std::string>{"chat: in temp"});
}

TEST_F(Launch, CallbackLinksAreKeptAndAnnouncedPerBatch) {
  h.running.listen("main", "deep-link-opened");
  // Three batches give two events: the second holds no callback link and announces nothing. The
  // others announce just their callback links, and the ask link in the third opens a chat window.
  app::emit_deep_link_opened(h.app(), {"ruvadi://auth/callback?code=c&state=s", "https://example.com"});
  app::emit_deep_link_opened(h.app(), {"ruvadi://auth/callbacks", "ruvadi://other"});
  app::emit_deep_link_opened(h.app(), {"ruvadi://auth/callback#2", "ruvadi://ask?text=hi"});
  EXPECT_EQ(announced(), (std::vector<std::string>{R"(["ruvadi://auth/callback?code=c&state=s"])",
                                                   R"(["ruvadi://auth/callback#2"])"}));
  EXPECT_EQ(requests(), std::vector<std::string>{"chat: hi"});

  auto take = [&] { return std::get<std::string>(h.running.call("chat-1", "take_pending_deep_links", "{}")); };
  // One call hands out both links in order of arrival and empties the list, so the next finds
  // none.
  EXPECT_EQ(take(), R"(["ruvadi://auth/callback?code=c&state=s","ruvadi://auth/callback#2"])");
  EXPECT_EQ(take(), "[]");
}

TEST_F(Launch, DiscardRemovesOnlyTheGivenLinks) {
  **h.state->pending_deep_links.lock() = {"ruvadi://auth/callback?a", "ruvadi://auth/callback?b",
                                          "ruvadi://auth/callback?a", "ruvadi://auth/callback?c"};
  auto discard = [&](const std::string& urls) {
    return std::get<std::string>(h.running.call("main", "discard_pending_deep_links", R"({"urls":)" + urls + "}"));
  };
  EXPECT_EQ(discard(R"(["ruvadi://auth/callback?unknown"])"), "null");
  EXPECT_EQ(kept_links().size(), 4u);
  // Both entries with ?a go, not just the first, so four links become one.
  EXPECT_EQ(discard(R"(["ruvadi://auth/callback?a","ruvadi://auth/callback?c"])"), "null");
  EXPECT_EQ(kept_links(), Args{"ruvadi://auth/callback?b"});
  // A list with a number in it is refused as a whole, and the kept link stays.
  auto malformed = h.running.call("main", "discard_pending_deep_links", R"({"urls":[1]})");
  EXPECT_TRUE(std::holds_alternative<fw::Rejection>(malformed));
  EXPECT_EQ(kept_links(), Args{"ruvadi://auth/callback?b"});
}

TEST_F(Launch, APoisonedListIsReportedAndStillAnnounced) {
  h.running.listen("main", "deep-link-opened");
  testing_support::poison(h.state->pending_deep_links);
  for (const char* command : {"take_pending_deep_links", "discard_pending_deep_links"}) {
    auto reply = h.running.call("main", command, R"({"urls":[]})");
    ASSERT_TRUE(std::holds_alternative<fw::Rejection>(reply)) << command;
    EXPECT_EQ(std::get<fw::Rejection>(reply).text, "poisoned lock: another task failed inside");
  }
  app::emit_deep_link_opened(h.app(), {"ruvadi://auth/callback?x"});
  EXPECT_EQ(announced(), std::vector<std::string>{R"(["ruvadi://auth/callback?x"])"});
}

TEST(LaunchWithoutState, CallbackLinksAreAnnouncedButNotKept) {
  testing_support::RunningApp running([](fw::Builder& b) {
    b.invoke_handler([table = app::build_command_table()](fw::App& a, fw::Invocation& call) {
      return table->handle(a, call);
    });
  });
  running.listen("main", "deep-link-opened");
  app::emit_deep_link_opened(running.app(), {"ruvadi://auth/callback?x"});
  auto events = running.events_of("main");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, R"(["ruvadi://auth/callback?x"])");
  auto reply = running.call("main", "take_pending_deep_links", "{}");
  ASSERT_TRUE(std::holds_alternative<fw::Rejection>(reply));
  EXPECT_EQ(std::get<fw::Rejection>(reply).text, "AppState fehlt");
}

TEST_F(Launch, ASecondStartActsOnItsFlagsAskLinksAndCallbackLink) {
  h.running.listen("main", "deep-link-opened");
  app::start_deep_link_handling(h.app());  // nothing to do at start but listening
  EXPECT_EQ(requests(), std::vector<std::string>{});
  // The call is queued for the main thread, so args is captured by value: the parameter may be
  // gone before the queued work runs.
  auto second = [&](Args args) { h.app().run_on_main_thread([&, args] { app::on_second_instance(h.app(), args, "/"); }); };
  second(launch({}));
  second(launch({"--settings"}));
  second(launch({"ruvadi://auth/callback?code=c"}));
  h.running.settle();
  // The start with just a callback link asks for no window; it shows in the event, in the kept
  // list and as the component's current link instead.
  EXPECT_EQ(requests(), (std::vector<std::string>{"chat", "settings"}));
  EXPECT_EQ(announced(), std::vector<std::string>{R"(["ruvadi://auth/callback?code=c"])"});
  EXPECT_EQ(kept_links(), Args{"ruvadi://auth/callback?code=c"});
  EXPECT_EQ(fw::deep_links(h.app())->current(), "ruvadi://auth/callback?code=c");
}

// An ask link that is a start's only argument reaches the link handling on two roads: the
// argument list and the deep-link component. It must open its window once.
TEST_F(Launch, AnAskLinkAloneOnASecondStartOpensOneWindow) {
  app::start_deep_link_handling(h.app());  // the component's road is open
  auto second = [&](Args args) { h.app().run_on_main_thread([&, args] { app::on_second_instance(h.app(), args, "/"); }); };
  second(launch({"ruvadi://ask?text=hi"}));
  // Lets both roads finish before the look, so a second window from the slower one would be seen.
  h.running.settle();
  EXPECT_EQ(requests(), std::vector<std::string>{"chat: hi"});
  // Two starts at once, and two ask links on one start: one window each.
  second(launch({"ruvadi://ask?text=one"}));
  second(launch({"ruvadi://ask?text=two"}));
  second(launch({"ruvadi://ask?text=a", "ruvadi://ask?text=b"}));
  h.running.settle();
  EXPECT_EQ(requests(), (std::vector<std::string>{"chat: one", "chat: two", "chat: a", "chat: b"}));
}

// Here the link belongs to the arguments the application itself was started with, not to a second
// start.
struct LaunchWithAskLink : Launch {
  LaunchWithAskLink() : Launch(launch({"ruvadi://ask?text=hi"})) {}
};

TEST_F(LaunchWithAskLink, AStartWithOnlyAnAskLinkOpensOneWindow) {
  // handle_launch_args is not called here, so the window comes from the link handling alone.
  app::start_deep_link_handling(h.app());
  EXPECT_EQ(requests(), std::vector<std::string>{"chat: hi"});
}

struct LaunchWithLinks : Launch {
  LaunchWithLinks()
      : Launch(launch({"ruvadi://ask?text=one", "ruvadi://auth/callback?code=c", "ruvadi://ask?text=two"})) {}
};

TEST_F(LaunchWithLinks, AtStartCallbackLinksAreAnnouncedAndEachAskLinkOpensOnce) {
  h.running.listen("main", "deep-link-opened");
  // One call deals with the three links of the start: the two ask links become windows in their
  // order, and the callback link between them becomes one event.
  app::start_deep_link_handling(h.app());
  EXPECT_EQ(requests(), (std::vector<std::string>{"chat: one", "chat: two"}));
  EXPECT_EQ(announced(), std::vector<std::string>{R"(["ruvadi://auth/callback?code=c"])"});
  // The listener is registered: a later component notification reaches the pages.
  h.app().run_on_main_thread([&] { fw::deep_links(h.app())->handle_cli_arguments(launch({"ruvadi://auth/callback?2"})); });
  EXPECT_EQ(announced().size(), 2u);
}

}  // namespace
