/*
 * Kills a process while it is storing session turns, then reopens the database it left behind to
 * check that a turn is there in full or not at all. The child process stores turns on one thread
 * while a second thread ends it, so only the exit code and the files on disk reach the parent. The
 * parent first checks the database and its search index, then counts messages, attachment links
 * and branches with SQL that relies on the ids crash_turn builds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "sessions/persist.hpp"
#include "sessions/session_db.hpp"
#include "system/temp_folder.hpp"

using namespace ruva;

namespace {

constexpr int kMessagesPerTurn = 6;
// Differs from the codes 2 and 3 used for a failed open or store, so the exit check can tell the
// planned kill from an early failure.
constexpr int kKilled = 9;

sessions::PersistTurnDto crash_turn(int n) {
  // Turns share seven sessions: turns 0 and 7 both write to "c0", so later turns also update
  // sessions that already exist.
  sessions::PersistTurnDto turn{.session_id = "c" + std::to_string(n % 7), .title = "t", .title_kind = "provisional",
                                .started_at = "s", .updated_at = "u", .slot = "fast", .model = "m",
                                .new_messages = {}, .visible_path = {"p"}, .branches = {}};
  for (int i = 0; i < kMessagesPerTurn; ++i) {
    sessions::StoredMessageDto m;
    // The part before the dash names the turn, as in "12-3"; the test cuts it out again to group
    // messages by turn.
    m.id = std::to_string(n) + "-" + std::to_string(i);
    m.role = "user";
    m.content = std::string(2000, 'w') + " words to index " + m.id;
    m.context_json = m.sources_json = m.activity_json = "[]";
    m.created_at = "c";
    m.attachments = {{.sha256 = std::string(64, "0123456789abcdef"[n % 16]), .name = "f", .mime = "x", .size = 1}};
    turn.new_messages.push_back(std::move(m));
  }
  // The branch id stays the same from turn to turn, so a session must end with one alternative
  // however many turns it received.
  turn.branches = {{.branch_id = "b", .selected_index = n, .alternatives = {{.variant_index = 0, .message_id = "x",
                                                                             .tail_ids = {"y"}}}}};
  return turn;
}

std::string one_text(sessions::sqlite::Connection& conn, const char* sql) {
  auto statement = conn.prepare(sql).value();
  EXPECT_TRUE(statement.step().value()) << sql;
  return statement.text(0).value();
}

// Stores turns until a second thread ends the process at once, as a kill would: after 40
// committed turns, in the middle of a later one.
[[noreturn]] void write_until_killed(const std::filesystem::path& folder) {
  auto conn = sessions::open_session_file(folder / "crash.db");
  if (!conn) std::_Exit(2);
  sessions::SessionStore store(folder, folder, std::move(*conn));
  std::atomic<int> committed{0};
  std::thread killer([&] {
    // wait returns only once the value differs from the one seen, so a commit that lands between
    // load and wait cannot be missed.
    for (int seen = committed.load(); seen < 40; seen = committed.load()) committed.wait(seen);
    // _Exit runs no destructors or exit handlers, so the store gets no chance to close the
    // database in order.
    std::_Exit(kKilled);
  });
  for (int n = 0;; ++n) {
    if (!sessions::store_session_turn(store, crash_turn(n))) std::_Exit(3);
    committed.fetch_add(1);
    committed.notify_one();
  }
}

TEST(SessionCrash, TurnsAreWholeOrAbsentAfterAKill) {
  testing_support::SharedTempFolder folder;
  ASSERT_EXIT(write_until_killed(folder.path()), testing::ExitedWithCode(kKilled), "");
  const auto file = folder / "crash.db";

  auto conn = sessions::open_session_file(file);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_EQ(one_text(*conn, "PRAGMA integrity_check"), "ok");
  auto fts = conn->execute("INSERT INTO session_search(session_search) VALUES('integrity-check')");
  EXPECT_TRUE(fts) << fts.error();
  // Every turn that left a trace left all of it: its six messages, each with its link.
  EXPECT_EQ(one_text(*conn,
                     "SELECT count(*)||'' FROM (SELECT substr(id,1,instr(id,'-')-1) AS turn, count(*) AS n "
                     "FROM messages GROUP BY turn HAVING n<>6)"),
            "0");
  // Only a lower bound, 40 * 6 = 240: the writer goes on storing until the kill takes effect, so
  // later turns may be there too.
  EXPECT_GE(std::stoi(one_text(*conn, "SELECT count(*)||'' FROM messages")), 40 * kMessagesPerTurn);
  EXPECT_EQ(one_text(*conn, "SELECT count(*)||'' FROM messages m LEFT JOIN message_attachments a "
                            "ON a.message_id=m.id WHERE a.message_id IS NULL"),
            "0");
  EXPECT_EQ(one_text(*conn, "SELECT count(*)||'' FROM sessions WHERE message_count<>"
                            "(SELECT count(*) FROM messages WHERE session_id=sessions.id)"),
            "0");
  EXPECT_EQ(one_text(*conn, "SELECT count(*)||'' FROM sessions WHERE (SELECT count(*) FROM branch_alternatives "
                            "WHERE session_id=sessions.id)<>1"),
            "0");
}

}  // namespace
