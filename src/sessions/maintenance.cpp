/*
 * Deletes sessions idle past a retention period, then attachment files and rows that no message
 * links, then compacts the database. The order matters: the attachment sweep works from the links
 * left after retention, and compaction follows both deletions. Two things shield data from
 * deletion: the list of protected session ids, which is fixed before the run and misses a session
 * opened later, and the pending attachments in the store, which are stored but not yet linked.
 */
#include "sessions/maintenance.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <set>
#include <system_error>

#include "core/app_state.hpp"
#include "sessions/attachments.hpp"
#include "system/diagnostics/diagnostics.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"
#include "util/utf.hpp"

namespace ruva::sessions {

namespace fs = std::filesystem;
namespace diagnostics = system::diagnostics;

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

bool is_protected(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A failing delete returns before the commit and before deleted_sessions is touched.
util::Result<bool> remove_expired_sessions(SessionStore& store, std::uint64_t days,
                                           const std::vector<std::string>& protected_ids) {
  // With 30 days and a clock at 1,700,000,000 the cutoff is 1,697,408,000; a session last active
  // at exactly that second stays, as the query compares with a strict less-than.
  const std::int64_t cutoff = retention_cutoff(now_unix_secs(), days);
  auto db = RUVA_TRY(lock_session_db(store));
  auto tx = RUVA_TRY(sqlite::Transaction::begin(*db));
  // Ids are gathered first and the query is closed by its scope, since SQLite leaves it undefined
  // whether a running SELECT sees rows deleted under it.
  std::vector<std::string> expired;
  {
    auto query = RUVA_TRY(db->prepare("SELECT id FROM sessions WHERE last_activity_at < ?1"));
    RUVA_TRY(query.bind_all(cutoff));
    // An unreadable row is skipped and a failing step ends the list: those stay for the next run.
    for (;;) {
      auto row = query.step();
      if (!row || !*row) break;
      auto id = query.text(0);
      if (id && !is_protected(protected_ids, *id)) expired.push_back(std::move(*id));
    }
  }
  for (const auto& id : expired) RUVA_TRY(db->execute("DELETE FROM sessions WHERE id=?1", id));
  RUVA_TRY(tx.commit());
  // Gone for the rest of the run, as after a deletion by the user.
  store.deleted_sessions.insert(expired.begin(), expired.end());
  return !expired.empty();
}

// A temporary file of a store still writing is young; one left by a store that died is not.
bool is_young(const fs::directory_entry& entry) {
  // A file whose time can't be read counts as old and is removed, while a write time ahead of the
  // clock gives a negative age and counts as young.
  std::error_code error;
  auto written = entry.last_write_time(error);
  if (error) return false;
  auto written_wall = std::chrono::file_clock::to_sys(written);
  return util::clock().wall_now() - written_wall < PendingAttachments::kHoldFor;
}

// The lock is held to the end, so no writer that takes it can link a file between the reading of
// the links and the removal.
util::Result<void> remove_orphaned_attachments(SessionStore& store) {
  auto db = RUVA_TRY(lock_session_db(store));
  // The whole set first: a file is removed only when no message links it.
  std::set<std::string> linked;
  {
    auto query = RUVA_TRY(db->prepare("SELECT DISTINCT sha256 FROM message_attachments"));
    while (RUVA_TRY(query.step())) linked.insert(RUVA_TRY(query.text(0)));
  }

  // A directory that can't be opened fails the run; an error further into the listing only ends
  // the sweep, and the row cleanup below still happens.
  std::error_code error;
  fs::directory_iterator entries(store.attachments_dir, error);
  if (error) return util::fail(error.message());
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const auto& entry = *entries;
    // The converted name serves for comparing only; removal uses the entry's own path.
    auto name = util::utf8_lossy(entry.path().filename().string());
    if (linked.contains(name)) continue;
    if (is_attachment_temp_name(name)) {
      if (!is_young(entry)) remove_attachment_entry(entry.path());
    } else if (is_attachment_hash(name)) {
      // An unlinked hash may belong to a message still being written, so the removal is handed
      // over as a callback that pending_attachments runs only if the hash isn't held.
      store.pending_attachments.remove_unless_held(name, [&] { remove_attachment_entry(entry.path()); });
    } else {
      // Whatever has neither kind of name goes too, so nothing else can be kept in this directory.
      remove_attachment_entry(entry.path());
    }
  }

  // Rows of files stored for a coming turn stay with their files.
  util::Json held = store.pending_attachments.held_hashes();
  RUVA_TRY(db->execute(
      "DELETE FROM attachments WHERE sha256 NOT IN (SELECT DISTINCT sha256 FROM message_attachments) "
      "AND sha256 NOT IN (SELECT value FROM json_each(?1))",
      util::to_json_text(held)));
  return {};
}

util::Result<void> compact(SessionStore& store) {
  auto db = RUVA_TRY(lock_session_db(store));
  return compact_session_db(*db);
}

}  // namespace

std::vector<std::string> protected_session_ids(const fw::App& app, std::vector<std::string> open_ids) {
  auto state = core::app_state_get(app);
  if (!state) return open_ids;
  auto windows = state->window_sessions.lock();
  if (!windows) return open_ids;
  // The check runs against the growing list, so a session held by two windows is added once.
  for (const auto& [label, session] : **windows)
    if (!is_protected(open_ids, session)) open_ids.push_back(session);
  return open_ids;
}

std::int64_t retention_cutoff(std::int64_t now, std::uint64_t days) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Capping comes before the cast: a larger unsigned count would turn negative and move the cutoff
  // into the future.
  const auto capped = static_cast<std::int64_t>(std::min<std::uint64_t>(days, static_cast<std::uint64_t>(kMax)));
  // Dividing tests for overflow without causing it: up to 106,751,991,167,300 days are multiplied
  // out, more gives kMax.
  const std::int64_t span = capped > kMax / kSecondsPerDay ? kMax : capped * kSecondsPerDay;
  return now - span;  // now is never negative, so this cannot overflow
}

util::Result<bool> run_background_maintenance(SessionStore& store, std::optional<std::uint64_t> retention_days,
                                              const std::vector<std::string>& protected_ids) {
  bool removed = false;
  // Without a retention period no session expires, but the other steps still run.
  if (retention_days) removed = RUVA_TRY(remove_expired_sessions(store, *retention_days, protected_ids));
  RUVA_TRY(remove_orphaned_attachments(store));
  RUVA_TRY(compact(store));
  diagnostics::diagnostics_event(diagnostics::DiagnosticCategory::Database, diagnostics::LogLevel::Info, "database",
                                 fmt::format("maintenance removed={}", removed),
                                 diagnostics::fields::OperationStatus{"maintenance", diagnostics::CallStatus::ok()});
  return removed;
}

}  // namespace ruva::sessions
