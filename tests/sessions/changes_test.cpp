#include "sessions/changes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "session_fixture.hpp"
#include "sessions/persist.hpp"
#include "sessions/wire_types.hpp"
#include "util/base64.hpp"
#include "util/sha256.hpp"

using namespace ruva;
using testing_support::message;
using testing_support::turn;
using testing_support::turn_args;
using util::Json;

namespace {

namespace fs = std::filesystem;

class SessionChanges : public testing_support::SessionWorld {
 protected:
  void SetUp() override {
    SessionWorld::SetUp();
    running->listen("chat-2", "sessions-changed");
    running->listen("chat-2", "session-deleted");
  }
  sessions::SessionStore& store() { return *app().state<sessions::SessionStore>(); }
  std::size_t events() {
    std::size_t count = 0;
    for (const auto& event : running->events_of("chat-2")) count += event.event == "sessions-changed";
    return count;
  }
  // The payloads of "session-deleted" that chat-2 received, in order.
  std::vector<std::string> deleted() {
    std::vector<std::string> ids;
    for (const auto& event : running->events_of("chat-2"))
      if (event.event == "session-deleted") ids.push_back(event.payload_json);
    return ids;
  }
  std::string title_of(const std::string& id) {
    return rows("SELECT title||','||title_kind||','||title_attempted FROM sessions WHERE id='" + id + "'");
  }
  // Stores `text` as an attachment and answers its hash.
  std::string attach(const std::string& text) {
    auto bytes = std::vector<std::uint8_t>(text.begin(), text.end());
    Json request{{"name", "n"}, {"mime", "text/plain"}, {"base64", util::base64_encode(bytes)}};
    auto answer = call("chat-1", "store_attachment", Json{{"request", request}});
    EXPECT_EQ(answer.find("rejected"), std::string::npos) << answer;
    return util::sha256(text);
  }
  void persist(const std::string& session, const std::string& message_id, const std::vector<std::string>& hashes) {
    Json links = Json::array();
    for (const auto& hash : hashes)
      links.push_back({{"sha256", hash}, {"name", "n"}, {"mime", "text/plain"}, {"size", 1}});
    auto request = turn(session, Json::array({message(message_id, links)}));
    request["title"] = "Title of " + session;
    ASSERT_EQ(call("chat-1", "persist_session_turn", turn_args(request)), "null");
  }
  std::string search(const std::string& query) {
    auto page = util::parse_json(call("chat-1", "list_sessions", Json{{"query", query}})).value();
    std::string ids;
    for (const auto& item : page["sessions"]) ids += item["id"].get<std::string>() + ",";
    return ids;
  }
};

TEST_F(SessionChanges, TitlesAreTrimmedAndTheModelsOnlyReplacesAProvisionalOne) {
  persist("S", "m1", {});
  persist("P", "m2", {});
  const auto events_before = events();
  struct Step {
    const char* command;
    const char* id;
    const char* title;
    std::string answer;
    std::string row;  // of the session afterwards
    std::size_t events;
  } steps[] = {
      {"set_session_model_title", "P", " \u2003Generated\t", "true", "Generated,model,1", 1},
      {"set_session_model_title", "P", "Again", "false", "Generated,model,1", 1},
      {"rename_session", "S", "  Mine \n", "true", "Mine,manual,0", 2},
      {"rename_session", "S", "Mine", "true", "Mine,manual,0", 3},  // the row matched
      {"set_session_model_title", "S", "Generated", "false", "Mine,manual,0", 3},
      {"rename_session", "S", " \t\u00a0", "rejected: Session title must not be empty.", "Mine,manual,0", 3},
      {"set_session_model_title", "S", "", "rejected: Session title must not be empty.", "Mine,manual,0", 3},
      {"rename_session", "none", "X", "false", "", 3},
      {"set_session_model_title", "none", "X", "false", "", 3},
      {"rename_session", "P", "Yours", "true", "Yours,manual,1", 4},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.command) + " " + s.id + " '" + s.title + "'");
    EXPECT_EQ(call("chat-1", s.command, Json{{"id", s.id}, {"title", s.title}}), s.answer);
    EXPECT_EQ(title_of(s.id), s.row);
    EXPECT_EQ(events() - events_before, s.events);
  }
  auto page = util::parse_json(call("chat-1", "list_sessions", std::string("{}"))).value();
  for (const auto& item : page["sessions"])
    EXPECT_EQ(item["titleAttempted"], item["id"] == "P") << item.dump();
  EXPECT_EQ(search("Mine"), "S,");
  EXPECT_EQ(search("Generated"), "");
}

TEST_F(SessionChanges, DeletingRemovesTheSessionEverywhereAndOnlyTheAttachmentsNoOtherUses) {
  const auto shared = attach("shared bytes");
  const auto own = attach("own bytes");
  persist("A", "a1", {shared, own});
  persist("B", "b1", {shared});
  persist("Plain", "p1", {});
  ASSERT_EQ(search("a1"), "A,");
  ASSERT_EQ(search("Title of A"), "A,");
  const auto events_before = events();

  EXPECT_EQ(call("chat-1", "delete_session", Json{{"id", "A"}}), "true");
  EXPECT_EQ(events() - events_before, 1u);
  EXPECT_EQ(call("chat-1", "delete_session", Json{{"id", "A"}}), "false");
  EXPECT_EQ(events() - events_before, 1u);
  // Every window learns which session went, so one that shows it can leave it.
  EXPECT_EQ(deleted(), std::vector<std::string>{"\"A\""});

  EXPECT_TRUE(fs::exists(store().attachments_dir / shared));
  EXPECT_FALSE(fs::exists(store().attachments_dir / own));
  EXPECT_EQ(rows("SELECT sha256 FROM attachments"), shared);
  for (const char* table : {"messages", "message_attachments", "branches", "branch_alternatives"})
    EXPECT_EQ(rows(std::string("SELECT count(*) || '' FROM ") + table + " WHERE session_id='A'"), "0") << table;
  EXPECT_EQ(search("a1"), "");
  EXPECT_EQ(search("Title of A"), "");

  // One holding of the lock without attachments to check, two with.
  auto holds = store().lock_holds.load();
  EXPECT_EQ(call("chat-1", "delete_session", Json{{"id", "Plain"}}), "true");
  EXPECT_EQ(store().lock_holds.load() - holds, 1u);
  holds = store().lock_holds.load();
  EXPECT_EQ(call("chat-1", "delete_session", Json{{"id", "B"}}), "true");
  EXPECT_EQ(store().lock_holds.load() - holds, 2u);
  EXPECT_EQ(rows("SELECT count(*) || '' FROM attachments"), "0");
  EXPECT_EQ(fs::directory_iterator(store().attachments_dir), fs::directory_iterator());
}

// The page stores each picture of a message, a document's pages among them, so equal bytes (two
// blank pages) are stored twice and linked twice: once linked, nothing holds them back from the
// deletion of their chat.
TEST_F(SessionChanges, BytesLinkedTwiceByOneMessageGoWithTheirChat) {
  const auto twice = attach("twice");
  ASSERT_EQ(attach("twice"), twice);
  persist("T", "t1", {twice, twice});
  EXPECT_EQ(call("chat-1", "delete_session", Json{{"id", "T"}}), "true");
  EXPECT_FALSE(fs::exists(store().attachments_dir / twice));
  EXPECT_EQ(rows("SELECT count(*) || '' FROM attachments"), "0");
}

TEST_F(SessionChanges, AFailingRowDeletionStopsTheSweepAfterTheSessionIsGone) {
  const auto first = attach("first");
  const auto second = attach("second");
  persist("A", "a1", {first, second});
  // A trigger that refuses the row deletion stands in for a failing statement.
  exec("CREATE TRIGGER refuse_attachment_delete BEFORE DELETE ON attachments BEGIN SELECT RAISE(ABORT, 'refused'); "
       "END;");
  const auto events_before = events();
  EXPECT_EQ(call("chat-1", "delete_session", Json{{"id", "A"}}), "rejected: refused");
  EXPECT_EQ(events(), events_before);
  EXPECT_EQ(rows("SELECT count(*) || '' FROM sessions WHERE id='A'"), "0");
  // The first hash lost its file before its row failed; the second was never reached.
  const auto dir = store().attachments_dir;
  EXPECT_NE(fs::exists(dir / first), fs::exists(dir / second));
  EXPECT_EQ(rows("SELECT count(*) || '' FROM attachments"), "2");
}

// The factory reset's store step deletes everything at once; a write sent before it (a chat's
// first turn, a later turn, a view or title) lands nowhere, whether it reaches the store before
// the reset or after it. A write sent after the reset is the new store's.
TEST_F(SessionChanges, TheResetLeavesNoSessionAndNoWriteSentBeforeItLandsAfterwards) {
  const auto own = attach("own bytes");
  persist("A", "Zuckerhut", {own});
  persist("B", "b1", {});
  const auto events_before = events();
  EXPECT_EQ(call("chat-1", "delete_all_sessions", Json::object()), "2");
  // Deleted for good: no file of the store keeps the words, not in the database's free pages, its
  // journal or the search index.
  for (const auto& entry : fs::directory_iterator(store().data_dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::transform(bytes.begin(), bytes.end(), bytes.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(bytes.find("zuckerhut"), std::string::npos) << entry.path().filename();
  }
  EXPECT_EQ(events() - events_before, 1u);
  auto gone = deleted();
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(gone, (std::vector<std::string>{"\"A\"", "\"B\""}));
  EXPECT_EQ(rows("SELECT count(*)||'' FROM sessions"), "0");
  EXPECT_EQ(rows("SELECT count(*)||'' FROM attachments"), "0");
  EXPECT_FALSE(fs::exists(store().attachments_dir / own));

  // Both ways, in the store's own order: each reset received at `reset`, the write sent just before.
  auto first_turn = [](const std::string& id) {
    return sessions::read_persist_turn(turn(id, Json::array({message(id + "-q")}))).value();
  };
  struct Way {
    const char* name;
    bool write_lands_first;
    std::uint64_t reset;
  } ways[] = {{"the write reaches the store after the reset", false, 10},
              {"the write reaches the store before the reset", true, 20}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const std::string id = std::string("new-") + (way.write_lands_first ? "before" : "after");
    if (way.write_lands_first) {
      ASSERT_TRUE(sessions::store_session_turn(store(), first_turn(id), way.reset - 1));
      ASSERT_EQ(rows("SELECT count(*)||'' FROM sessions"), "1");
      ASSERT_TRUE(sessions::delete_all_stored_sessions(store(), way.reset));
    } else {
      ASSERT_TRUE(sessions::delete_all_stored_sessions(store(), way.reset));
      EXPECT_EQ(sessions::store_session_turn(store(), first_turn(id), way.reset - 1).error(),
                sessions::kSessionDeleted);
    }
    EXPECT_EQ(rows("SELECT count(*)||'' FROM sessions"), "0");
    EXPECT_EQ(rows("SELECT count(*)||'' FROM messages"), "0");
  }
  // After a reset, the titles and views sent before it change nothing of a session written since.
  ASSERT_TRUE(sessions::store_session_turn(store(), first_turn("later"), 21));
  EXPECT_EQ(sessions::rename_stored_session(store(), "later", "Old", 19).value(), false);
  EXPECT_EQ(sessions::set_stored_model_title(store(), "later", "Old", 19).value(), false);
  auto view = sessions::read_session_view(Json{{"sessionId", "later"}, {"visiblePath", Json::array()},
                                               {"branches", Json::array()}});
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(sessions::store_session_view(store(), *view, 19).value(), false);
  EXPECT_EQ(title_of("later"), "t1,provisional,0");
}

// Through the commands: the first turn of a new chat in flight when the reset arrives never
// outlives it, whichever reaches the lock first; one sent after the reset is never refused.
TEST_F(SessionChanges, ChatsStartedWhileTheResetRunsDoNotSurviveIt) {
  for (int round = 0; round < 40; ++round) {
    const std::string id = "race-" + std::to_string(round);
    auto first = app().invoke_as("chat-1", "persist_session_turn",
                                 util::to_json_text(turn_args(turn(id, Json::array({message(id + "-q")})))));
    auto reset = app().invoke_as("main", "delete_all_sessions", "{}");
    auto again = app().invoke_as("chat-3", "persist_session_turn",
                                 util::to_json_text(turn_args(turn(id + "-b", Json::array({message(id + "-b")})))));
    const auto first_answer = testing_support::answer_of(first.get());
    const auto again_answer = testing_support::answer_of(again.get());
    (void)reset.get();
    EXPECT_TRUE(first_answer == "null" || first_answer == "rejected (session-deleted): Session was deleted.") << first_answer;
    EXPECT_EQ(again_answer, "null");
    const auto left = rows("SELECT id FROM sessions");
    EXPECT_TRUE(left.empty() || left == id + "-b") << "round " << round << ": " << left;
    exec("DELETE FROM sessions");
  }
  ASSERT_EQ(call("chat-1", "persist_session_turn", turn_args(turn("kept", Json::array({message("k1")})))), "null");
  EXPECT_EQ(rows("SELECT id FROM sessions"), "kept");
}

}  // namespace
