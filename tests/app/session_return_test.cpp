// The ways back to a stored chat that need no history panel: a chat window whose page was loaded
// again after its web process ended reopens the session it showed. Resuming goes back to a chat
// window of this run only; the stored chats are History's.
#include <gtest/gtest.h>

#include "app/window_events.hpp"
#include "app/window_opener.hpp"
#include "app/window_state.hpp"
#include "app/windows_harness.hpp"
#include "sessions/later_writes.hpp"
#include "sessions/session_db.hpp"

using namespace ruva;
using testing_support::WindowsHarness;
namespace action = core::window_action;

namespace {

struct SessionReturn : testing::Test {
  WindowsHarness h{WindowsHarness::Options{.prepare = [](fw::Builder& b) { b.on_window_event(app::on_window_event); }}};
  util::Receiver<core::WindowAction> worker = h.connect_worker();

  void SetUp() override {
    h.os.set_known_folder(win32::KnownFolder::RoamingAppData, (h.folder / "roaming").string());
    auto opened = sessions::open_session_db(h.app());
    ASSERT_TRUE(opened) << opened.error();
  }

  void store_session(const std::string& id, const std::string& updated_at) {
    auto db = sessions::lock_session_db(*h.app().state<sessions::SessionStore>()).value();
    auto done = db->execute(
        "INSERT INTO sessions(id, title, started_at, updated_at, last_activity_at, slot, model) "
        "VALUES (?1, 't', ?2, ?2, 1, 'quick', 'm')",
        id, updated_at);
    ASSERT_TRUE(done) << done.error();
  }
  void window(const std::string& label) {
    fw::WindowConfig config;
    config.label = label;
    ASSERT_TRUE(h.app().create_window(config));
  }
  std::string call(const std::string& label, const std::string& command, const std::string& args = "{}") {
    auto reply = h.running.call(label, command, args);
    if (auto* json = std::get_if<std::string>(&reply)) return *json;
    if (auto* rejection = std::get_if<fw::Rejection>(&reply)) return "error: " + rejection->text;
    return "raw";
  }
  std::string claim(const std::string& label, const std::string& session, const std::string& page) {
    return call(label, "claim_session",
                R"({"sessionId":")" + session + R"(","order":{"page":")" + page + R"(","seq":1}})");
  }
  // "session=owner;..." of session_owners, each checked against window_sessions.
  std::string owners() {
    auto owners = h.state->session_owners.lock();
    auto held = h.state->window_sessions.lock();
    std::string out;
    for (const auto& [session, owner] : **owners) {
      auto it = (*held)->find(owner);
      out += session + "=" + owner + (it != (*held)->end() && it->second == session ? ";" : "(one-sided);");
    }
    return out;
  }
  // What resuming asked of the lifecycle worker: "show L" or "open L".
  std::string resumed() {
    app::resume_chat_window(h.app());
    auto sent = worker.try_recv();
    if (!sent) return "nothing";
    if (auto* show = std::get_if<action::Show>(&*sent)) return "show " + show->label;
    if (auto* open = std::get_if<action::Open>(&*sent)) return "open " + open->label;
    return "other";
  }
};

const std::string kClaimed = R"({"status":"claimed","owner":null})";

TEST_F(SessionReturn, APageLoadedAgainAfterItsWebProcessEndedReopensTheSessionItsWindowShowed) {
  store_session("S", "2026-01-01T10:00:00Z");
  store_session("T", "2026-01-02T10:00:00Z");
  store_session("P", "2026-01-03T10:00:00Z");
  for (const char* label : {"chat-1", "chat-2", "chat-3", "chat-4"}) window(label);
  ASSERT_EQ(claim("chat-1", "S", "page-a"), kClaimed);
  ASSERT_EQ(claim("chat-2", "T", "page-b"), kClaimed);
  (**h.state->text_actions.lock())["chat-4"] = core::TextAction{.kind = 3, .state = core::TextActionState::Started};
  ASSERT_EQ(claim("chat-4", "P", "page-d"), kClaimed);

  for (const char* label : {"chat-1", "chat-3", "chat-4"}) h.fake().end_web_process(label);

  // Only the window that showed a session is told to open it, once; a window without one and a
  // pill start as they would.
  EXPECT_EQ(call("chat-1", "take_pending_startup"), R"({"kind":"restore","sessionId":"S"})");
  EXPECT_EQ(call("chat-1", "take_pending_startup"), "null");
  EXPECT_EQ(call("chat-3", "take_pending_startup"), "null");
  EXPECT_EQ(call("chat-4", "take_pending_startup"), "null");

  // The window kept the session across the reload: no other window takes it meanwhile, and the
  // new page's claim (a new page, a first sequence) keeps it where it was.
  EXPECT_EQ(owners(), "P=chat-4;S=chat-1;T=chat-2;");
  EXPECT_EQ(claim("chat-3", "S", "page-c"), R"({"status":"foreign","owner":"chat-1"})");
  EXPECT_EQ(claim("chat-1", "S", "page-a2"), kClaimed);
  EXPECT_EQ(owners(), "P=chat-4;S=chat-1;T=chat-2;");

  // A window that goes before its new page asked leaves nothing behind.
  h.fake().end_web_process("chat-2");
  app::forget_window_state(h.app(), "chat-2");
  EXPECT_EQ(call("chat-2", "take_pending_startup"), "null");
  EXPECT_EQ(owners(), "P=chat-4;S=chat-1;");
}

// The writes a page was still sending again went with its web process: a close or the program's
// end no longer waits for them, while another window's still count.
TEST_F(SessionReturn, APageLoadedAgainLeavesNoRefusedWriteOfTheOldPageToWaitFor) {
  auto later = std::make_shared<sessions::LaterWrites>();
  h.app().manage(later);
  for (const char* label : {"chat-1", "chat-2"}) {
    window(label);
    later->sent(label);
    later->answered(label, /*refused_for_now=*/true);
  }
  h.fake().end_web_process("chat-1");
  EXPECT_FALSE(later->waiting("chat-1"));
  EXPECT_TRUE(later->waiting("chat-2"));
}

TEST_F(SessionReturn, ResumingWithNoChatWindowOfThisRunOpensANewChatWhateverIsStored) {
  store_session("older", "2026-01-01T10:00:00Z");
  store_session("newest", "2026-03-01T10:00:00Z");
  EXPECT_EQ(resumed(), "open chat-1");
  EXPECT_EQ(call("chat-1", "take_pending_startup"), "null");

  // A window that has a stored chat open is no chat window of this run to resume until it was used.
  window("chat-1");
  ASSERT_EQ(claim("chat-1", "newest", "page-a"), kClaimed);
  EXPECT_EQ(resumed(), "open chat-2");
  EXPECT_EQ(call("chat-2", "take_pending_startup"), "null");

  window("chat-9");
  **h.state->last_chat_window.lock() = "chat-9";
  EXPECT_EQ(resumed(), "show chat-9");
}

}  // namespace
