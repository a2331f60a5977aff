/*
 * Writes a chat turn, or only a change of the visible path and branches, into the session tables.
 * Both paths check the id, take the store's lock, test for a reset under it and do their SQL in
 * one transaction, so an early return before the commit leaves no partial turn. A turn upserts its
 * session row first, because messages and branches refer to it, then adds messages with their
 * attachment links, recounts and replaces the branches. Only after the commit does it release its
 * files from the pending registry. The size checks are separate functions that the store functions
 * do not call.
 */
#include "sessions/persist.hpp"

#include <fmt/format.h>

#include "sessions/attachments.hpp"
#include "util/json.hpp"
#include "util/utf.hpp"

namespace ruva::sessions {

namespace {

// Escapes only what JSON requires: the quote, the backslash and the control characters below 0x20.
// All other bytes, those of multi-byte UTF-8 included, are copied unchanged.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    // Without the unsigned cast, a UTF-8 byte above 0x7F could be negative and pass the `c < 0x20`
    // test below.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// On an existing session a 'manual' or 'model' title wins over the one sent, and its kind stays
// with it. Both CASE tests read the row as it was before the update. `started_at` is absent from
// the update, so the first value stays. `message_count` is zero only until the recount later in
// the same transaction.
constexpr const char* kUpsertSession =
    "INSERT INTO sessions(id,title,title_kind,started_at,updated_at,last_activity_at,slot,model,message_count,"
    "current_path_json) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,0,?9) "
    "ON CONFLICT(id) DO UPDATE SET "
    "title=CASE WHEN sessions.title_kind IN ('manual','model') THEN sessions.title ELSE excluded.title END,"
    "title_kind=CASE WHEN sessions.title_kind IN ('manual','model') THEN sessions.title_kind "
    "ELSE excluded.title_kind END,"
    "updated_at=excluded.updated_at,last_activity_at=excluded.last_activity_at,slot=excluded.slot,"
    "model=excluded.model,message_count=0,current_path_json=excluded.current_path_json";

// A message sent again keeps its first row, content and sequence included.
constexpr const char* kInsertMessage =
    "INSERT INTO messages(id,session_id,sequence,role,content,context_json,error_json,model_slot,provider_name,"
    "model,sources_json,search_note,activity_json,reasoning,branch_id,action,display_content,created_at,"
    "action_output) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19) "
    "ON CONFLICT(id) DO NOTHING";

util::Result<void> insert_message(sqlite::Connection& conn, const std::string& session_id, std::int64_t sequence,
                                  const StoredMessageDto& m, std::int64_t now) {
  auto insert = RUVA_TRY(conn.prepare(kInsertMessage));
  RUVA_TRY(insert.bind_all(m.id, session_id, sequence, m.role, m.content, m.context_json, m.error_json, m.model_slot,
                           m.provider_name, m.model, m.sources_json, m.search_note, m.activity_json, m.reasoning,
                           m.branch_id, m.action, m.display_content, m.created_at, m.action_output));
  RUVA_TRY(insert.run());
  // A message sent again may already have links. They are cleared first, or position 0 would
  // collide with the primary key (session_id, message_id, position).
  RUVA_TRY(conn.execute("DELETE FROM message_attachments WHERE session_id=?1 AND message_id=?2", session_id, m.id));
  std::int64_t position = 0;
  for (const auto& ref : m.attachments) {
    if (!is_attachment_hash(ref.sha256))
      return util::fail(fmt::format("Invalid attachment sha256 in message {}.", m.id));
    // The attachment row has to exist before the link that refers to it. The hash serves as
    // relative path too (?1 twice), and a file already known keeps its first mime, size and
    // creation time.
    RUVA_TRY(conn.execute(
        "INSERT INTO attachments(sha256,relative_path,mime,size,created_at) VALUES (?1,?1,?2,?3,?4) "
        "ON CONFLICT(sha256) DO NOTHING",
        ref.sha256, ref.mime, ref.size, now));
    RUVA_TRY(conn.execute(
        "INSERT INTO message_attachments(session_id,message_id,sha256,name,position) VALUES (?1,?2,?3,?4,?5)",
        session_id, m.id, ref.sha256, ref.name, position++));
  }
  return {};
}

}  // namespace

std::string write_json_string_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, items[i]);
  }
  return out + "]";
}

util::Result<void> check_session_id(std::string_view id) {
  if (util::trim_whitespace(id).empty() || id.find('\0') != std::string_view::npos)
    return util::fail(kInvalidSessionId);
  return {};
}

// Runs inside the caller's transaction, so the gap between the deletes and the inserts is never
// committed by itself. The session row must exist, since branches refer to it.
util::Result<void> replace_session_branches(sqlite::Connection& conn, const std::string& session_id,
                                            const std::vector<BranchSetDto>& branches) {
  RUVA_TRY(conn.execute("DELETE FROM branch_alternatives WHERE session_id=?1", session_id));
  RUVA_TRY(conn.execute("DELETE FROM branches WHERE session_id=?1", session_id));
  for (const auto& set : branches) {
    // An upsert, not a replace: replacing the row would cascade to the alternatives written so far.
    RUVA_TRY(conn.execute(
        "INSERT INTO branches(session_id,branch_id,selected_index) VALUES (?1,?2,?3) "
        "ON CONFLICT(session_id,branch_id) DO UPDATE SET selected_index=excluded.selected_index",
        session_id, set.branch_id, set.selected_index));
    for (const auto& alt : set.alternatives) {
      RUVA_TRY(conn.execute(
          "INSERT INTO branch_alternatives(session_id,branch_id,variant_index,message_id,tail_json) "
          "VALUES (?1,?2,?3,?4,?5) ON CONFLICT(session_id,branch_id,variant_index) DO UPDATE SET "
          "message_id=excluded.message_id,tail_json=excluded.tail_json",
          session_id, set.branch_id, alt.variant_index, alt.message_id, write_json_string_list(alt.tail_ids)));
    }
  }
  return {};
}

// Measures the request serialised again, not the bytes received. A text of exactly 2,097,152 bytes
// still passes.
util::Result<void> check_turn_size(const PersistTurnDto& request) {
  if (util::to_json_text(to_json(request)).size() > session_payload_limit) return util::fail(kTurnTooLarge);
  return {};
}

util::Result<void> check_view_size(const SessionViewDto& request) {
  if (util::to_json_text(to_json(request)).size() > session_payload_limit) return util::fail(kViewTooLarge);
  return {};
}

util::Result<void> store_session_turn(SessionStore& store, const PersistTurnDto& r, std::uint64_t sent) {
  RUVA_TRY(check_session_id(r.session_id));
  // Equal hashes stay in the list, because `settle` takes one store off for each occurrence.
  std::vector<std::string> linked;
  for (const auto& m : r.new_messages)
    for (const auto& ref : m.attachments) linked.push_back(ref.sha256);
  // The lock comes before the checks below: `deleted_sessions` and the reset mark may be read only
  // under it, and a deletion cannot slip in between the checks and the commit.
  auto db = RUVA_TRY(lock_session_db(store));
  auto& conn = *db;
  // A turn whose files were stored before the reset belongs to a chat of before it, even when
  // that chat had not been written yet.
  if (store.deleted_sessions.contains(r.session_id) || sent_before_reset(store, sent) ||
      store.pending_attachments.removed_by_reset(linked))
    return util::fail(kSessionDeleted);
  auto tx = RUVA_TRY(sqlite::Transaction::begin(conn));
  const std::int64_t now = now_unix_secs();
  RUVA_TRY(conn.execute(kUpsertSession, r.session_id, r.title, r.title_kind, r.started_at, r.updated_at, now, r.slot,
                        r.model, write_json_string_list(r.visible_path)));

  std::int64_t next = 0;
  {
    // Finished here, not left on its row until the commit.
    auto last = RUVA_TRY(conn.prepare("SELECT MAX(sequence) FROM messages WHERE session_id=?1"));
    RUVA_TRY(last.bind_all(r.session_id));
    RUVA_TRY(last.step());
    // MAX over no rows is NULL, which leaves `next` at 0 for a new session. With a highest
    // sequence of 6 the first new message gets 7.
    auto max_sequence = RUVA_TRY(last.optional_int64(0));
    if (max_sequence) next = *max_sequence + 1;
  }

  for (std::size_t i = 0; i < r.new_messages.size(); ++i)
    RUVA_TRY(insert_message(conn, r.session_id, next + static_cast<std::int64_t>(i), r.new_messages[i], now));

  // Counted from the table rather than added up, since an insert that met an existing id added no
  // row.
  RUVA_TRY(conn.execute(
      "UPDATE sessions SET message_count=(SELECT COUNT(*) FROM messages WHERE session_id=?1) WHERE id=?1",
      r.session_id));
  RUVA_TRY(replace_session_branches(conn, r.session_id, r.branches));
  // If the commit fails, the function returns before `settle`, and the files stay counted as
  // pending.
  RUVA_TRY(tx.commit());
  // The turn's files are linked now; the sweeps need no longer be told to spare them.
  store.pending_attachments.settle(linked);
  return {};
}

util::Result<bool> store_session_view(SessionStore& store, const SessionViewDto& r, std::uint64_t sent) {
  RUVA_TRY(check_session_id(r.session_id));
  auto db = RUVA_TRY(lock_session_db(store));
  auto& conn = *db;
  if (sent_before_reset(store, sent)) return false;
  auto tx = RUVA_TRY(sqlite::Transaction::begin(conn));
  auto changed = RUVA_TRY(conn.execute("UPDATE sessions SET current_path_json=?2 WHERE id=?1", r.session_id,
                                       write_json_string_list(r.visible_path)));
  // Without a session row the branch inserts would break their foreign key, so an unknown session
  // is answered with false and nothing is written.
  if (changed > 0) RUVA_TRY(replace_session_branches(conn, r.session_id, r.branches));
  RUVA_TRY(tx.commit());
  return changed > 0;
}

}  // namespace ruva::sessions
