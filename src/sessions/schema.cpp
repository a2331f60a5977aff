/*
 * Creates the session tables and brings older database files up to the current version, choosing
 * the steps by the number SQLite keeps as `user_version`. Each step changes the tables and that
 * number in one transaction, so the number tells which steps are complete. The search index is an
 * external-content FTS5 table: it reads its text through the view `search_documents`, and triggers
 * on sessions and messages keep it in step. Titles use the negated `doc_id` as rowid and messages
 * the plain one, so session 5 (-5) and message 5 (5) do not collide in the shared index.
 */
#include "sessions/schema.hpp"

#include <fmt/format.h>

#include <vector>

#include "sessions/session_db.hpp"

namespace ruva::sessions {

namespace {

// Every object of the schema. It sets version 2, not 1: the steps after it add what version 2
// added on its own to older files, and only what came later is left to them.
constexpr const char* kSchemaStep1 = R"sql(BEGIN;
CREATE TABLE sessions (
  doc_id INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  title_kind TEXT NOT NULL DEFAULT 'provisional',
  title_attempted INTEGER NOT NULL DEFAULT 0,
  started_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  last_activity_at INTEGER NOT NULL,
  slot TEXT NOT NULL,
  model TEXT NOT NULL,
  message_count INTEGER NOT NULL DEFAULT 0,
  current_path_json TEXT NOT NULL DEFAULT '[]'
);
CREATE TABLE messages (
  doc_id INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  sequence INTEGER NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  context_json TEXT NOT NULL DEFAULT '[]',
  error_json TEXT,
  model_slot TEXT,
  provider_name TEXT,
  model TEXT,
  sources_json TEXT NOT NULL DEFAULT '[]',
  search_note TEXT,
  activity_json TEXT NOT NULL DEFAULT '[]',
  reasoning TEXT,
  branch_id TEXT,
  action TEXT,
  display_content TEXT,
  created_at TEXT NOT NULL,
  UNIQUE(session_id, id)
);
CREATE TABLE branches (
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  branch_id TEXT NOT NULL,
  selected_index INTEGER NOT NULL,
  PRIMARY KEY (session_id, branch_id)
);
CREATE TABLE branch_alternatives (
  session_id TEXT NOT NULL,
  branch_id TEXT NOT NULL,
  variant_index INTEGER NOT NULL,
  message_id TEXT NOT NULL,
  tail_json TEXT NOT NULL DEFAULT '[]',
  PRIMARY KEY (session_id, branch_id, variant_index),
  FOREIGN KEY (session_id, branch_id) REFERENCES branches(session_id, branch_id) ON DELETE CASCADE
);
CREATE TABLE attachments (
  sha256 TEXT PRIMARY KEY,
  relative_path TEXT NOT NULL UNIQUE,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE message_attachments (
  session_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  name TEXT NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (session_id, message_id, position),
  FOREIGN KEY (session_id, message_id) REFERENCES messages(session_id, id) ON DELETE CASCADE,
  FOREIGN KEY (sha256) REFERENCES attachments(sha256)
);
CREATE INDEX messages_session_sequence ON messages(session_id, sequence);
CREATE INDEX sessions_updated_at ON sessions(updated_at DESC);
CREATE INDEX sessions_last_activity ON sessions(last_activity_at);
CREATE VIEW search_documents(rowid, session_id, kind, title, content) AS
  SELECT -doc_id, id, 'title', title, '' FROM sessions
  UNION ALL
  SELECT doc_id, session_id, 'message', '', content FROM messages;
CREATE VIRTUAL TABLE session_search USING fts5(
  title, content,
  content='search_documents', content_rowid='rowid',
  tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER sessions_search_ai AFTER INSERT ON sessions BEGIN
  INSERT INTO session_search(rowid, title, content) VALUES (-new.doc_id, new.title, '');
END;
CREATE TRIGGER sessions_search_au AFTER UPDATE OF title ON sessions BEGIN
  INSERT INTO session_search(session_search, rowid, title, content) VALUES ('delete', -old.doc_id, old.title, '');
  INSERT INTO session_search(rowid, title, content) VALUES (-new.doc_id, new.title, '');
END;
CREATE TRIGGER sessions_search_ad AFTER DELETE ON sessions BEGIN
  INSERT INTO session_search(session_search, rowid, title, content) VALUES ('delete', -old.doc_id, old.title, '');
END;
CREATE TRIGGER messages_search_ai AFTER INSERT ON messages BEGIN
  INSERT INTO session_search(rowid, title, content) VALUES (new.doc_id, '', new.content);
END;
CREATE TRIGGER messages_search_au AFTER UPDATE OF content ON messages BEGIN
  INSERT INTO session_search(session_search, rowid, title, content) VALUES ('delete', old.doc_id, '', old.content);
  INSERT INTO session_search(rowid, title, content) VALUES (new.doc_id, '', new.content);
END;
CREATE TRIGGER messages_search_ad AFTER DELETE ON messages BEGIN
  INSERT INTO session_search(session_search, rowid, title, content) VALUES ('delete', old.doc_id, '', old.content);
END;
PRAGMA user_version = 2;
COMMIT;)sql";

// For files at version 1 only. The first step already creates `title_attempted`, so running this
// after it would fail on a duplicate column. The default of 0 is what existing sessions read
// afterwards.
constexpr const char* kSchemaStep2 = R"sql(BEGIN;
ALTER TABLE sessions ADD COLUMN title_attempted INTEGER NOT NULL DEFAULT 0;
PRAGMA user_version = 2;
COMMIT;)sql";

// Needed by new files as well, because the first step creates `messages` without `action_output`.
// The column is nullable and has no default, so messages stored earlier read NULL there.
constexpr const char* kSchemaStep3 = R"sql(BEGIN;
ALTER TABLE messages ADD COLUMN action_output TEXT;
PRAGMA user_version = 3;
COMMIT;)sql";

// Leaves no transaction open after a failure, so the connection is not stuck inside a half-done
// step.
util::Result<void> run_schema_step(sqlite::Connection& conn, const char* batch) {
  auto done = conn.execute_batch(batch);
  // The batch stops at its failing statement with its transaction still open.
  if (!done && conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
  // Answers the batch's own error; the result of the rollback is dropped so that it cannot hide
  // the cause.
  return done;
}

}  // namespace

util::Result<std::int32_t> read_user_version(sqlite::Connection& conn) {
  auto statement = RUVA_TRY(conn.prepare("PRAGMA user_version"));
  // A missing row is an error and not version 0, which would start creating tables in a file that
  // may already have them.
  if (!RUVA_TRY(statement.step())) return util::fail("PRAGMA user_version answered no row");
  // SQLite keeps this value as a signed 32-bit integer, so the narrowing loses nothing, and a
  // negative number is possible.
  return static_cast<std::int32_t>(RUVA_TRY(statement.int64(0)));
}

util::Result<void> migrate_session_db(sqlite::Connection& conn) {
  auto version = RUVA_TRY(read_user_version(conn));
  // Tested before any step runs, so a file at version 4, for example, is refused without a change
  // to its tables.
  if (version > kSessionSchemaVersion) return util::fail(fmt::format("Unsupported database version {}.", version));
  std::vector<const char*> steps;
  // The list holds just the steps a file lacks, in ascending order. A file at version 1 gets step
  // 2, which sets version 2, then step 3, which sets 3. A new version needs its step added to each
  // of these lists, a case of its own for the present version 3, and a higher
  // kSessionSchemaVersion.
  switch (version) {
    // SQLite reports 0 for a file whose version was never set, which includes one just created.
    case 0: steps = {kSchemaStep1, kSchemaStep3}; break;
    case 1: steps = {kSchemaStep2, kSchemaStep3}; break;
    case 2: steps = {kSchemaStep3}; break;
    case 3: break;
    default: steps = {kSchemaStep3}; break;  // below 0
  }
  // Stops at the first failure, while the steps before it stay committed. If step 3 fails on a new
  // file, the file remains at version 2, and the next opening runs step 3 alone.
  for (const char* step : steps) RUVA_TRY(run_schema_step(conn, step));
  return {};
}

}  // namespace ruva::sessions
