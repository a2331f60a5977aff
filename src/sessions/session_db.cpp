#include "sessions/session_db.hpp"

#include <chrono>
#include <string>

#include "fw/core/app.hpp"
#include "sessions/schema.hpp"
#include "system/diagnostics/diagnostics.hpp"
#include "system/folders/app_folders.hpp"
#include "util/clock.hpp"
#include "util/file.hpp"
#include "util/utf.hpp"

namespace ruva::sessions {

namespace fs = std::filesystem;
namespace diagnostics = system::diagnostics;

namespace {

constexpr std::chrono::milliseconds kBusyTimeout{5000};
// SQLite enforces foreign keys per connection and not by a setting in the file; the ON DELETE
// CASCADE clauses of the schema do nothing without it.
constexpr const char* kPragmas =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA busy_timeout=5000;";

// A folder that already exists is no error, so this can run at every start.
util::Result<void> create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return util::fail(error.message());
  return {};
}

}  // namespace

util::Result<sqlite::Connection> open_session_file(const fs::path& file) {
  auto path = util::path_to_utf8(file);
  // SQLite takes the path as a C string, which would end at an embedded NUL and name another file.
  if (path.find('\0') != std::string::npos || !util::is_valid_utf8(path))
    return util::fail("The database path is not valid Unicode text.");
  auto conn = RUVA_TRY(sqlite::Connection::open(path, {.create = true, .uri = true, .no_mutex = true}));
  RUVA_TRY(conn.set_busy_timeout(kBusyTimeout));
  RUVA_TRY(conn.execute_batch(kPragmas));
  RUVA_TRY(migrate_session_db(conn));
  return conn;
}

util::Result<void> open_session_db(fw::App& app) {
  auto data_dir = RUVA_TRY(system::folders::app_folder(win32::KnownFolder::RoamingAppData, app.context().identifier));
  auto attachments_dir = data_dir / kAttachmentsFolder;
  RUVA_TRY(create_folder(data_dir));
  RUVA_TRY(create_folder(attachments_dir));
  auto conn = RUVA_TRY(open_session_file(data_dir / kSessionDbFile));
  diagnostics::diagnostics_event(diagnostics::DiagnosticCategory::Database, diagnostics::LogLevel::Info, "database",
                                 "database opened",
                                 diagnostics::fields::OperationStatus{"open", diagnostics::CallStatus::ok()});
  // A store registered before stays; this one is then released with its connection.
  app.manage(std::make_shared<SessionStore>(std::move(data_dir), std::move(attachments_dir), std::move(conn)));
  return {};
}

util::Result<SessionDb> lock_session_db(SessionStore& store) {
  auto guard = store.conn.lock();
  if (!guard) return util::fail(kSessionDbPoisoned);
  // Relaxed is enough for a plain count; the mutex orders the data.
  store.lock_holds.fetch_add(1, std::memory_order_relaxed);
  return std::move(*guard);
}

util::Result<void> compact_session_db(sqlite::Connection& db) {
  std::int64_t pages = 0;
  {
    // Finished before VACUUM and the checkpoint, which refuse to run beside an open statement.
    auto free_pages = RUVA_TRY(db.prepare("PRAGMA freelist_count"));
    if (RUVA_TRY(free_pages.step())) pages = RUVA_TRY(free_pages.int64(0));
  }
  // VACUUM rewrites the whole database, so it is skipped when no page is free.
  if (pages > 0) RUVA_TRY(db.execute_batch("VACUUM;"));
  // Its result row tells whether the checkpoint finished; one that stops early is no failure.
  RUVA_TRY(db.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
  return {};
}

std::int64_t now_unix_secs() {
  auto since_epoch = util::clock().wall_now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace ruva::sessions
