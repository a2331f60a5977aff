#pragma once
// The session database: one SQLite file with its full-text index beside the attachments folder,
// opened and migrated once during setup and reached afterwards only through `SessionStore`.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "sessions/pending_attachments.hpp"
#include "sessions/sqlite.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"

namespace ruva::fw {
class App;
}

namespace ruva::sessions {

inline constexpr const char* kSessionDbFile = "ruva-di.db";
inline constexpr const char* kAttachmentsFolder = "attachments";
inline constexpr int kSessionSchemaVersion = 3;
inline constexpr const char* kSessionDbPoisoned = "Session database mutex poisoned.";

// Managed state, registered once during setup. `conn` is the only connection to the database;
// its mutex serialises every use (the connection has none of its own). `pending_attachments`
// has its own mutex and is never taken while waiting for `conn`'s.
struct SessionStore {
  SessionStore(std::filesystem::path data, std::filesystem::path attachments, sqlite::Connection connection)
      : data_dir(std::move(data)), attachments_dir(std::move(attachments)), conn(std::move(connection)) {}

  const std::filesystem::path data_dir;
  const std::filesystem::path attachments_dir;
  util::Guarded<sqlite::Connection> conn;
  PendingAttachments pending_attachments;
  // The sessions deleted in this run. A turn that reaches the lock after a deletion was sent
  // before its window learnt of it; written, it would bring the session back with only its
  // newest messages. Read and changed only while `conn` is held, so a deletion and a turn are
  // ordered by that lock alone.
  std::unordered_set<std::string> deleted_sessions;
  // The place (SessionCall::sequence) of the last reset of the whole store: a write received
  // before it was sent to a store that no longer exists, and lands nowhere. Under `conn`, too.
  std::uint64_t reset_at = 0;
  // Every holding of `conn` through lock_session_db, so that a body's steps can be counted.
  std::atomic<std::uint64_t> lock_holds{0};
};

using SessionDb = util::Guarded<sqlite::Connection>::Guard;

// Whether a write received at `sent` came before the store's last reset. Call while holding `conn`.
inline bool sent_before_reset(const SessionStore& store, std::uint64_t sent) { return sent < store.reset_at; }

// The setup step: resolves and creates the data and attachments folders, opens, configures and
// migrates the database, records "database opened" and registers the store (a store registered
// before stays). A failure answers its text and registers nothing.
util::Result<void> open_session_db(fw::App& app);

// Opens, configures and migrates the database file (the part of the setup step that needs no
// program around it).
util::Result<sqlite::Connection> open_session_file(const std::filesystem::path& file);

// The connection, locked for one step of a command body. A body that fails unexpectedly while
// holding it marks it broken for the rest of the run: every later lock answers kSessionDbPoisoned.
util::Result<SessionDb> lock_session_db(SessionStore& store);

// Gives the free pages back and empties the journal, so that deleted rows leave nothing in the
// files. Call with no statement open and while holding `conn`.
util::Result<void> compact_session_db(sqlite::Connection& db);

// Whole seconds since 1970-01-01 UTC by the wall clock; 0 when the clock reads earlier.
std::int64_t now_unix_secs();

}  // namespace ruva::sessions
