#include "sessions/changes.hpp"

#include <vector>

#include "sessions/attachments.hpp"
#include "util/utf.hpp"

namespace ruva::sessions {

util::Result<std::string> trimmed_session_title(std::string_view title) {
  auto trimmed = util::trim_whitespace(title);
  if (trimmed.empty()) return util::fail(kEmptySessionTitle);
  return std::string(trimmed);
}

util::Result<bool> rename_stored_session(SessionStore& store, const std::string& id, const std::string& title,
                                         std::uint64_t sent) {
  auto db = RUVA_TRY(lock_session_db(store));
  if (sent_before_reset(store, sent)) return false;
  auto changed = RUVA_TRY(db->execute("UPDATE sessions SET title=?1,title_kind='manual' WHERE id=?2", title, id));
  return changed > 0;
}

util::Result<bool> set_stored_model_title(SessionStore& store, const std::string& id, const std::string& title,
                                          std::uint64_t sent) {
  auto db = RUVA_TRY(lock_session_db(store));
  if (sent_before_reset(store, sent)) return false;
  auto changed = RUVA_TRY(db->execute(
      "UPDATE sessions SET title=?1,title_kind='model',title_attempted=1 WHERE id=?2 AND title_kind='provisional'",
      title, id));
  return changed > 0;
}

namespace {

// The hashes the session links. An unreadable row is skipped and a failing step ends the list:
// what is missed here stays for maintenance to sweep.
util::Result<std::vector<std::string>> linked_hashes(sqlite::Connection& conn, const std::string& id) {
  std::vector<std::string> hashes;
  auto query = RUVA_TRY(conn.prepare("SELECT DISTINCT sha256 FROM message_attachments WHERE session_id=?1"));
  RUVA_TRY(query.bind_all(id));
  for (;;) {
    auto row = query.step();
    if (!row || !*row) break;
    if (auto hash = query.text(0)) hashes.push_back(std::move(*hash));
  }
  return hashes;
}

}  // namespace

util::Result<bool> delete_stored_session(SessionStore& store, const std::string& id) {
  std::vector<std::string> hashes;
  {
    auto db = RUVA_TRY(lock_session_db(store));
    auto tx = RUVA_TRY(sqlite::Transaction::begin(*db));
    {
      auto exists = RUVA_TRY(db->prepare("SELECT 1 FROM sessions WHERE id=?1"));
      RUVA_TRY(exists.bind_all(id));
      if (!RUVA_TRY(exists.step())) return false;
    }
    hashes = RUVA_TRY(linked_hashes(*db, id));
    RUVA_TRY(db->execute("DELETE FROM sessions WHERE id=?1", id));
    RUVA_TRY(tx.commit());
    // Before the lock goes: a turn still on its way must find the deletion.
    store.deleted_sessions.insert(id);
  }
  RUVA_TRY(remove_unreferenced_attachments(store, hashes));
  return true;
}

util::Result<StoreReset> delete_all_stored_sessions(SessionStore& store, std::uint64_t sent) {
  std::vector<std::string> ids;
  auto db = RUVA_TRY(lock_session_db(store));
  {
    auto tx = RUVA_TRY(sqlite::Transaction::begin(*db));
    {
      auto all = RUVA_TRY(db->prepare("SELECT id FROM sessions"));
      while (RUVA_TRY(all.step()))
        if (auto id = all.text(0)) ids.push_back(std::move(*id));
    }
    RUVA_TRY(db->execute("DELETE FROM sessions"));
    // Every row, linked or not: a row no message links any more is still the user's file.
    RUVA_TRY(db->execute("DELETE FROM attachments"));
    // The index keeps a deleted text's words until its segments merge: emptied at once.
    RUVA_TRY(db->execute("INSERT INTO session_search(session_search) VALUES ('delete-all')"));
    RUVA_TRY(tx.commit());
  }
  // Deleted for good: the database is written anew without the rows' old bytes, which a
  // deletion leaves in pages still in use (a table's first page is never freed), and the journal
  // is emptied.
  auto compacted = db->execute_batch("VACUUM;");
  if (compacted) compacted = compact_session_db(*db);
  // Whatever was sent before the reset finds it.
  store.deleted_sessions.insert(ids.begin(), ids.end());
  if (sent != kSentNow && sent > store.reset_at) store.reset_at = sent;
  // The files too, the unsent ones and those of turns still on their way among them; under the
  // lock, so that no turn sent since links a file between the rows' deletion and this.
  auto files = remove_all_attachments(store, sent);
  if (!compacted && files) files = util::fail(compacted.error());
  return StoreReset{std::move(ids), std::move(files)};
}

}  // namespace ruva::sessions
