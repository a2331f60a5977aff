/*
 * Exercises the session database against real SQLite files in a temporary folder. The fixture
 * points the simulated roaming folder there, so that opening the database through a running
 * application creates or migrates a file the tests can also open directly. The first group covers
 * the opening itself: a fresh schema, migration in steps, and starts that must be refused. The
 * second group begins with an open database and checks the triggers, foreign keys, transactions
 * and column reads. After a refused start there is no store, so those tests look at the file on
 * disk or through a connection of their own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "fw/fake_app.hpp"
#include "log_capture.hpp"
#include "sessions/session_db.hpp"
#include "sessions/sqlite.hpp"
#include "system/diagnostics/log_file.hpp"
#include "system/diagnostics/logger.hpp"
#include "system/temp_folder.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;

namespace {

namespace fs = std::filesystem;
using sessions::sqlite::Connection;
using testing_support::read_text;
using testing_support::TempFolder;

// ---- small readers over a connection ------------------------------------------------------------

// -1 when the query fails.
std::int64_t query_int(Connection& conn, const std::string& sql) {
  // The error text is streamed only when the expectation fails, so asking for it here does not
  // touch a good statement.
  auto statement = conn.prepare(sql);
  EXPECT_TRUE(statement) << sql << ": " << statement.error();
  // No row, a failed step and a column that is not an integer all end in -1 as well. A test that
  // expects 0 therefore cannot pass by way of a broken query.
  if (!statement || !statement->step().value_or(false)) return -1;
  return statement->int64(0).value_or(-1);
}

// Reads column 0 of each row in result order. The column must hold text, because text() answers
// NULL and numbers with an error; integers go through query_int.
std::vector<std::string> texts(Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  auto statement = conn.prepare(sql).value();
  while (statement.step().value()) out.push_back(statement.text(0).value());
  return out;
}

// Columns come in table order, and a column added by ALTER TABLE stands last. The table name is
// pasted into the SQL, so pass plain literals.
std::vector<std::string> columns(Connection& conn, const std::string& table) {
  return texts(conn, "SELECT name FROM pragma_table_info('" + table + "')");
}

// Counts the index rows that match. The bound text is a full-text query expression rather than a
// plain string, so its operators and quotes would have meaning.
std::int64_t hits(Connection& conn, const std::string& query) {
  auto statement = conn.prepare("SELECT count(*) FROM session_search WHERE session_search MATCH ?1").value();
  EXPECT_TRUE(statement.bind_all(query));
  EXPECT_TRUE(statement.step().value());
  return statement.int64(0).value();
}

// Inserting into the column named after the table runs a full-text command instead of storing a
// row. This one fails when the index is found to be corrupt.
util::Result<void> fts_integrity(Connection& conn) {
  return conn.execute_batch("INSERT INTO session_search(session_search) VALUES('integrity-check')");
}

// The order of a freshly created table. A migrated version-1 file has title_attempted at the end
// instead, so the migration test compares this list as a set.
const std::vector<std::string> kSessionColumns = {
    "doc_id", "id",  "title", "title_kind", "title_attempted", "started_at", "updated_at", "last_activity_at",
    "slot",   "model", "message_count", "current_path_json"};
// action_output is last here, which is also where ALTER TABLE puts it, so fresh and migrated files
// can both be compared in order.
const std::vector<std::string> kMessageColumns = {
    "doc_id",       "id",          "session_id",  "sequence", "role",          "content",        "context_json",
    "error_json",   "model_slot",  "provider_name", "model",  "sources_json",  "search_note",    "activity_json",
    "reasoning",    "branch_id",   "action",      "display_content", "created_at", "action_output"};

// Older files, as earlier versions left them: the two tables the later steps change.
const char* const kVersion1Sessions = R"sql(
CREATE TABLE sessions (doc_id INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, title TEXT NOT NULL,
  title_kind TEXT NOT NULL DEFAULT 'provisional', started_at TEXT NOT NULL, updated_at TEXT NOT NULL,
  last_activity_at INTEGER NOT NULL, slot TEXT NOT NULL, model TEXT NOT NULL,
  message_count INTEGER NOT NULL DEFAULT 0, current_path_json TEXT NOT NULL DEFAULT '[]');
)sql";
// Has no action_output, the column step 3 adds. It serves the version-2 files too, since step 2
// changes only the sessions table.
const char* const kVersion1Messages = R"sql(
CREATE TABLE messages (doc_id INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE, sequence INTEGER NOT NULL, role TEXT NOT NULL,
  content TEXT NOT NULL, context_json TEXT NOT NULL DEFAULT '[]', error_json TEXT, model_slot TEXT,
  provider_name TEXT, model TEXT, sources_json TEXT NOT NULL DEFAULT '[]', search_note TEXT,
  activity_json TEXT NOT NULL DEFAULT '[]', reasoning TEXT, branch_id TEXT, action TEXT, display_content TEXT,
  created_at TEXT NOT NULL, UNIQUE(session_id, id));
)sql";
// Differs from version 1 by title_attempted, placed in the middle of the table with a default of
// 0.
const char* const kVersion2Sessions = R"sql(
CREATE TABLE sessions (doc_id INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, title TEXT NOT NULL,
  title_kind TEXT NOT NULL DEFAULT 'provisional', title_attempted INTEGER NOT NULL DEFAULT 0,
  started_at TEXT NOT NULL, updated_at TEXT NOT NULL, last_activity_at INTEGER NOT NULL, slot TEXT NOT NULL,
  model TEXT NOT NULL, message_count INTEGER NOT NULL DEFAULT 0, current_path_json TEXT NOT NULL DEFAULT '[]');
)sql";
// Naming the columns lets the same rows fit both shapes of the sessions table. The session goes in
// first because the message refers to it.
const char* const kOldRows = R"sql(
INSERT INTO sessions(id, title, started_at, updated_at, last_activity_at, slot, model)
  VALUES ('s1', 'old', 'a', 'b', 1, 'fast', 'm');
INSERT INTO messages(id, session_id, sequence, role, content, created_at) VALUES ('m1', 's1', 0, 'user', 'hi', 'c');
)sql";

void write_old_file(const fs::path& file, const std::string& ddl, int version, bool wal = false) {
  // SQLite creates a missing file but not the folders above it.
  fs::create_directories(file.parent_path());
  auto conn = Connection::open(file.string()).value();
  // The mode is recorded in the file itself, so it outlasts this connection.
  if (wal) {
    ASSERT_TRUE(conn.execute_batch("PRAGMA journal_mode=WAL;"));
  }
  auto done = conn.execute_batch(ddl + "PRAGMA user_version = " + std::to_string(version) + ";");
  ASSERT_TRUE(done) << done.error();
}

// Members are built from top to bottom and destroyed in reverse: the application, and with it the
// connection, goes before the temporary folder and the simulated system. The fixture shares its
// name with sessions::SessionDb, so the type that db() returns has to be written in full.
class SessionDb : public testing::Test {
 protected:
  win32::sim::SimWin os;
  win32::ScopedApi use_os{os};
  TempFolder folder;
  fs::path data_dir = folder / "roaming" / "app.ruvadi.test";
  fs::path db_file = data_dir / "ruva-di.db";
  std::unique_ptr<testing_support::RunningApp> running = std::make_unique<testing_support::RunningApp>();

  // Sets only the path. Creating the folders is left to open(), which the first test checks.
  void SetUp() override { os.set_known_folder(win32::KnownFolder::RoamingAppData, (folder / "roaming").string()); }

  // Hands the result back unchecked, so that tests of a refused start can compare the error text.
  util::Result<void> open() { return sessions::open_session_db(running->app()); }
  // Null until an open() has succeeded; the tests of refused starts rely on that.
  std::shared_ptr<sessions::SessionStore> store() { return running->app().state<sessions::SessionStore>(); }
  // Dereferences the store, so it may be called only after a successful open(). Let the result go
  // out of scope before restart().
  sessions::SessionDb db() { return sessions::lock_session_db(*store()).value(); }
  // A new program start: the old store and its connection go with the old application.
  void restart() {
    // Without the reset, the assignment would build the new application while the old one still
    // had its connection open.
    running.reset();
    running = std::make_unique<testing_support::RunningApp>();
  }
};

TEST_F(SessionDb, AFreshStartCreatesBothFoldersAndTheWholeSchemaAtVersion3) {
  // Must come before open(), because the record checked at the end is written during the opening.
  auto logger = testing_support::log_info_into(folder / "diagnostics.ndjson");

  auto opened = open();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(fs::is_directory(data_dir / "attachments"));
  ASSERT_TRUE(store());
  EXPECT_EQ(store()->data_dir, data_dir);
  EXPECT_EQ(store()->attachments_dir, data_dir / "attachments");

  auto conn = db();
  EXPECT_EQ(query_int(*conn, "PRAGMA user_version"), 3);
  EXPECT_EQ(texts(*conn, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // SQLite keeps this setting per connection, not in the file, so it has to be switched on at each
  // opening. The cascades depend on it.
  EXPECT_EQ(query_int(*conn, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(query_int(*conn, "PRAGMA busy_timeout"), 5000);
  // Leaves out SQLite's own objects and the tables the full-text index keeps for itself. In LIKE
  // an underscore stands for exactly one character, so 'session_search_%' needs something after
  // "session_search": the index table itself stays in the list, and so do the sessions_search_
  // triggers, whose extra "s" breaks the match.
  auto objects = texts(*conn,
                       "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                       "AND name NOT LIKE 'session_search_%' ORDER BY type, name");
  EXPECT_EQ(objects, (std::vector<std::string>{
                         "index messages_session_sequence", "index sessions_last_activity",
                         "index sessions_updated_at",       "table attachments",
                         "table branch_alternatives",       "table branches",
                         "table message_attachments",       "table messages",
                         "table session_search",            "table sessions",
                         "trigger messages_search_ad",      "trigger messages_search_ai",
                         "trigger messages_search_au",      "trigger sessions_search_ad",
                         "trigger sessions_search_ai",      "trigger sessions_search_au",
                         "view search_documents",
                     }));
  EXPECT_EQ(columns(*conn, "sessions"), kSessionColumns);
  EXPECT_EQ(columns(*conn, "messages"), kMessageColumns);

  auto record = util::parse_json(read_text(logger->log->path)).value();
  EXPECT_EQ(record["category"], "database");
  EXPECT_EQ(record["level"], "info");
  EXPECT_EQ(record["module"], "database");
  EXPECT_EQ(record["message"], "database opened");
  // Comparing the whole object as text means that one more logged field would fail the test.
  EXPECT_EQ(util::to_json_text(record["fields"]), R"({"operation":"open","status":"ok"})");
}

// The file marked -1 has the version-2 tables. Step 2 would fail there on a second
// title_attempted, so a successful opening shows that the step was passed over.
TEST_F(SessionDb, OlderFilesMigrateKeepingTheirRows) {
  struct Case {
    const char* name;
    std::string ddl;
    int version;
  } cases[] = {
      {"version 1", std::string(kVersion1Sessions) + kVersion1Messages, 1},
      {"version 2", std::string(kVersion2Sessions) + kVersion1Messages, 2},
      {"below 0 (step 3 only)", std::string(kVersion2Sessions) + kVersion1Messages, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Closes the connection of the previous case before its folder is deleted.
    restart();
    fs::remove_all(data_dir);
    write_old_file(db_file, c.ddl + kOldRows, c.version);
    auto opened = open();
    ASSERT_TRUE(opened) << opened.error();
    auto conn = db();
    EXPECT_EQ(query_int(*conn, "PRAGMA user_version"), 3);
    EXPECT_EQ(columns(*conn, "messages"), kMessageColumns);
    auto session_columns = columns(*conn, "sessions");
    // From version 1 the new column is appended, from version 2 it is already in the middle; as
    // sets both equal the fresh schema.
    EXPECT_EQ(std::set(session_columns.begin(), session_columns.end()),
              std::set(kSessionColumns.begin(), kSessionColumns.end()));
    EXPECT_EQ(query_int(*conn, "SELECT title_attempted FROM sessions WHERE id = 's1'"), 0);
    // Gives 1 only if the old row is still there with NULL in the new column. A lost row would
    // give -1.
    EXPECT_EQ(query_int(*conn, "SELECT action_output IS NULL FROM messages WHERE id = 'm1'"), 1);
  }
}

TEST_F(SessionDb, AFailingStepLeavesTheVersionOfTheStepBefore) {
  // A version-1 file that somehow has the column of step 3 already: step 2 commits, step 3 fails.
  write_old_file(db_file,
                 std::string(kVersion1Sessions) + kVersion1Messages +
                     "ALTER TABLE messages ADD COLUMN action_output TEXT;",
                 1);
  // The version goes from 1 to 2, then adding action_output a second time is refused.
  auto opened = open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "duplicate column name: action_output");
  EXPECT_FALSE(store());
  // There is no store to borrow a connection from, and opening the file directly runs no migration
  // that would alter the evidence.
  auto conn = Connection::open(db_file.string()).value();
  // Version 2 together with the column of step 2 shows that a step and its version number are kept
  // even when the next step fails.
  EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 2);
  EXPECT_EQ(columns(conn, "sessions").back(), "title_attempted");
}

TEST_F(SessionDb, ACurrentFileOpensWithoutAnySchemaStatement) {
  ASSERT_TRUE(open());
  // SQLite raises schema_version whenever the schema changes, so an equal number after the second
  // start means nothing was created or altered.
  std::int64_t schema_before = query_int(*db(), "PRAGMA schema_version");
  restart();
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(query_int(*db(), "PRAGMA schema_version"), schema_before);
  EXPECT_EQ(query_int(*db(), "PRAGMA user_version"), 3);
}

TEST_F(SessionDb, ANewerFileStopsTheStartAndStaysByteForByte) {
  // As a newer program leaves it: in WAL mode, checkpointed.
  write_old_file(db_file, "CREATE TABLE later (x);", 4, /*wal=*/true);
  // Read after the helper has closed its connection, so the log is already folded into the main
  // file and the bytes are settled.
  auto before = read_text(db_file);
  auto opened = open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Unsupported database version 4.");
  EXPECT_FALSE(store());
  EXPECT_EQ(read_text(db_file), before);
}

TEST_F(SessionDb, AFolderThatCannotBeHadStopsTheStartWithItsText) {
  struct Case {
    const char* name;
    // Runs after the roaming folder has been removed, so each case prepares its obstacle on an
    // empty place. The later cases expect another error text, so the known-folder fault must not
    // outlast the first one.
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"known folder fails",
       [&] { os.faults().fail(win32::sim::Op::SHGetKnownFolderPath, {.code = win32::kE_FAIL}); },
       "the known folder could not be resolved (HRESULT 0x80004005)"},
      {"a file stands where the data folder goes",
       [&] { testing_support::write_text(data_dir, "not a folder"); }, "Not a directory"},
      {"a file stands where the attachments folder goes",
       [&] { testing_support::write_text(data_dir / "attachments", "not a folder"); }, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    fs::remove_all(folder / "roaming");
    c.arrange();
    auto opened = open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
    EXPECT_FALSE(store());
    // The folders are made before the database file, so a failure there leaves no file behind.
    // When data_dir is itself a file, exists() answers false rather than throwing.
    EXPECT_FALSE(fs::exists(db_file));
  }
}

// ---- the schema at work -------------------------------------------------------------------------

class OpenSessionDb : public SessionDb {
 protected:
  // The base goes first, since open() needs the known folder. A fatal failure here makes
  // googletest skip the test body.
  void SetUp() override {
    SessionDb::SetUp();
    ASSERT_TRUE(open());
  }
  // A failed ASSERT returns from this helper only; the test goes on with its next line.
  static void exec(Connection& conn, const std::string& sql) {
    auto done = conn.execute_batch(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error();
  }
  // Id and title are bound, so they may contain quotes. The rest are fillers for columns that are
  // NOT NULL and have no default.
  static void add_session(Connection& conn, const std::string& id, const std::string& title) {
    auto done = conn.execute(
        "INSERT INTO sessions(id, title, started_at, updated_at, last_activity_at, slot, model) "
        "VALUES (?1, ?2, 'a', 'b', 1, 'fast', 'm')",
        id, title);
    ASSERT_TRUE(done) << done.error();
  }
};

TEST_F(OpenSessionDb, TheIndexFollowsInsertsTitleChangesAndDeletes) {
  auto conn = db();
  add_session(*conn, "s1", "Quarterly Café report");
  exec(*conn, "INSERT INTO messages(id, session_id, sequence, role, content, created_at) "
              "VALUES ('m1', 's1', 0, 'user', 'budget numbers', 'c')");
  EXPECT_EQ(hits(*conn, "report"), 1);
  EXPECT_EQ(hits(*conn, "cafe"), 1);  // diacritics removed
  EXPECT_EQ(hits(*conn, "budget"), 1);
  EXPECT_TRUE(fts_integrity(*conn));

  exec(*conn, "UPDATE sessions SET title = 'Annual summary' WHERE id = 's1'");
  // SQLite fires an UPDATE OF trigger when the SET clause names the column, even if the value
  // stays equal. The index must come through that without losing or doubling the title.
  exec(*conn, "UPDATE sessions SET title = title WHERE id = 's1'");  // names the title without changing it
  exec(*conn, "UPDATE messages SET content = 'revised figures' WHERE id = 'm1'");
  // The old words must be gone as well as the new ones present: "report" drops to 0 while
  // "summary" rises to 1.
  EXPECT_EQ(hits(*conn, "report"), 0);
  EXPECT_EQ(hits(*conn, "summary"), 1);
  EXPECT_EQ(hits(*conn, "budget"), 0);
  EXPECT_EQ(hits(*conn, "figures"), 1);
  EXPECT_TRUE(fts_integrity(*conn));

  exec(*conn, "DELETE FROM sessions WHERE id = 's1'");  // its message goes by cascade
  EXPECT_EQ(hits(*conn, "summary"), 0);
  // The message was never deleted by name, so 0 here shows that the index also follows rows
  // removed by the foreign key.
  EXPECT_EQ(hits(*conn, "figures"), 0);
  auto checked = fts_integrity(*conn);
  EXPECT_TRUE(checked) << checked.error();
}

// s2 is the control: its message must survive. The attachment row h1 stays although its link to m1
// goes, so removing unused attachments is not the work of the cascade.
TEST_F(OpenSessionDb, DeletingASessionCascadesToEverythingButTheAttachmentRows) {
  auto conn = db();
  add_session(*conn, "s1", "t");
  add_session(*conn, "s2", "kept");
  // Parents are inserted before the rows that refer to them; the session is deleted last, once
  // each dependent table has a row to lose.
  exec(*conn, R"sql(
    INSERT INTO messages(id, session_id, sequence, role, content, created_at) VALUES ('m1', 's1', 0, 'user', 'x', 'c');
    INSERT INTO messages(id, session_id, sequence, role, content, created_at) VALUES ('m2', 's2', 0, 'user', 'y', 'c');
    INSERT INTO branches VALUES ('s1', 'b1', 0);
    INSERT INTO branch_alternatives(session_id, branch_id, variant_index, message_id) VALUES ('s1', 'b1', 0, 'm1');
    INSERT INTO attachments VALUES ('h1', 'h1', 'image/png', 3, 1);
    INSERT INTO message_attachments VALUES ('s1', 'm1', 'h1', 'a.png', 0);
    DELETE FROM sessions WHERE id = 's1';
  )sql");
  // A table name cannot be a bound parameter, so it is joined into the text.
  for (const char* table : {"messages", "branches", "branch_alternatives", "message_attachments"})
    EXPECT_EQ(query_int(*conn, std::string("SELECT count(*) FROM ") + table + " WHERE session_id = 's1'"), 0)
        << table;
  EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM attachments"), 1);
}

TEST_F(OpenSessionDb, LinksToAMissingMessageOrAttachmentAreRefused) {
  auto conn = db();
  add_session(*conn, "s1", "t");
  exec(*conn, R"sql(
    INSERT INTO messages(id, session_id, sequence, role, content, created_at) VALUES ('m1', 's1', 0, 'user', 'x', 'c');
    INSERT INTO attachments VALUES ('h1', 'h1', 'image/png', 3, 1);
  )sql");
  // The link s1, m1, h1 would be accepted; each case changes a single one of the three values.
  struct Case {
    const char* session;
    const char* message;
    const char* sha256;
  } cases[] = {
      {"s1", "m9", "h1"},  // no such message
      {"s2", "m1", "h1"},  // the message belongs to another session
      {"s1", "m1", "h9"},  // no such attachment
  };
  for (const auto& c : cases) {
    auto done = conn->execute("INSERT INTO message_attachments VALUES (?1, ?2, ?3, 'a.png', 0)", c.session, c.message,
                              c.sha256);
    ASSERT_FALSE(done) << c.session << c.message << c.sha256;
    // SQLite does not say which key failed, so the text is the same in all cases and the assertion
    // above prints the values.
    EXPECT_EQ(done.error(), "FOREIGN KEY constraint failed");
  }
  EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM message_attachments"), 0);
}

// ---- the connection wrapper -------------------------------------------------------------------

TEST_F(OpenSessionDb, ATransactionDroppedWithoutCommitLeavesNothing) {
  auto conn = db();
  {
    // The inner block ends the transaction object's life before the checks, and with no commit its
    // destructor rolls the insert back.
    auto tx = sessions::sqlite::Transaction::begin(*conn).value();
    add_session(*conn, "dropped", "t");
    EXPECT_TRUE(conn->in_transaction());
  }
  EXPECT_FALSE(conn->in_transaction());
  {
    auto tx = sessions::sqlite::Transaction::begin(*conn).value();
    add_session(*conn, "kept", "t");
    // After a commit the destructor must have nothing left to undo, so "kept" is the one id found
    // below.
    ASSERT_TRUE(tx.commit());
  }
  EXPECT_EQ(texts(*conn, "SELECT id FROM sessions"), std::vector<std::string>{"kept"});
}

TEST_F(OpenSessionDb, ACommitEndsTheStatementsStillOnARowSoTheLogCanBeFoldedIn) {
  auto conn = db();
  add_session(*conn, "a", "t");
  add_session(*conn, "b", "t");
  auto tx = sessions::sqlite::Transaction::begin(*conn).value();
  auto first = conn->prepare("SELECT id FROM sessions ORDER BY id").value();
  // Leaves the statement standing on row "a", which holds a read open on the log.
  ASSERT_TRUE(first.step().value());
  add_session(*conn, "c", "t");
  ASSERT_TRUE(tx.commit());
  // Only a log no reader holds can be copied back whole and cut to nothing.
  exec(*conn, "PRAGMA wal_checkpoint(TRUNCATE)");
  // The file still exists because the connection is open; TRUNCATE cuts it to zero bytes once its
  // content is in the main file.
  EXPECT_EQ(fs::file_size(data_dir / "ruva-di.db-wal"), 0u);
  // The statement starts over.
  ASSERT_TRUE(first.step().value());
  // It reads "a" again, not "b": the commit reset the statement instead of letting it continue.
  EXPECT_EQ(first.text(0).value(), "a");
}

TEST_F(OpenSessionDb, ColumnReadsAreStrict) {
  auto conn = db();
  // One column per storage type. The aliases show that the messages carry the column name along
  // with its index, counted from 0.
  auto row = conn->prepare("SELECT NULL AS a, 7 AS b, 'x' AS c, 1.5 AS d").value();
  ASSERT_TRUE(row.step().value());
  EXPECT_EQ(row.text(0).error(), "column 0 (a) holds NULL where text is expected");
  EXPECT_EQ(row.int64(2).error(), "column 2 (c) holds text where an integer is expected");
  EXPECT_EQ(row.text(1).error(), "column 1 (b) holds an integer where text is expected");
  EXPECT_EQ(row.int64(3).error(), "column 3 (d) holds a real number where an integer is expected");
  // The optional readers differ only in accepting NULL; a value of the wrong type is still an
  // error.
  EXPECT_EQ(row.optional_text(0).value(), std::nullopt);
  EXPECT_EQ(row.optional_int64(1).value(), 7);
  EXPECT_EQ(row.optional_text(1).error(), "column 1 (b) holds an integer where text is expected");
  // SQLite compiles the first statement and hands back the rest as a tail. The wrapper refuses
  // such text, so the second SELECT cannot be dropped silently.
  EXPECT_EQ(conn->prepare("SELECT 1; SELECT 2").error(), "the SQL text holds more than one statement");
}

// Fractions are cut, not rounded: 1999 ms gives 1. Times before 1970 give 0, even one millisecond
// before, so the result is not negative.
TEST(NowUnixSecs, WholeSecondsAndZeroBefore1970) {
  using namespace std::chrono;
  util::VirtualClock clock;
  util::ScopedClock use(clock);
  struct Case {
    system_clock::duration since_epoch;
    std::int64_t secs;
  } cases[] = {
      {-hours(24), 0},         {-milliseconds(1), 0}, {seconds(0), 0}, {milliseconds(1999), 1},
      {seconds(1'700'000'000), 1'700'000'000},
  };
  for (const auto& c : cases) {
    clock.set_wall(system_clock::time_point(c.since_epoch));
    EXPECT_EQ(sessions::now_unix_secs(), c.secs) << c.since_epoch.count();
  }
}

}  // namespace
