#include "sessions/history.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "util/json.hpp"
#include "util/utf.hpp"

namespace ruva::sessions {

namespace {

constexpr int kMaxJsonDepth = 128;

constexpr const char* kListColumns =
    "SELECT id,title,updated_at,message_count,slot,title_kind,title_attempted,NULL FROM sessions ";

// Each hit finds its session by key. Joining the hits to the search_documents view instead
// makes SQLite build the whole view for every match: quadratic in the history, under the lock.
constexpr const char* kSearch =
    "WITH hits AS (SELECT CASE WHEN f.rowid<0 THEN (SELECT id FROM sessions WHERE doc_id=-f.rowid) "
    "ELSE (SELECT session_id FROM messages WHERE doc_id=f.rowid) END AS session_id, f.rank AS rank "
    "FROM session_search f WHERE session_search MATCH ?1 AND f.rank MATCH 'bm25(10.0, 1.0)') "
    "SELECT s.id,s.title,s.updated_at,s.message_count,s.slot,s.title_kind,s.title_attempted,MIN(h.rank) "
    "FROM hits h JOIN sessions s ON s.id=h.session_id GROUP BY s.id "
    "ORDER BY MIN(h.rank) ASC, s.updated_at DESC LIMIT ?2 OFFSET ?3";

util::Result<SessionListItem> read_list_item(const sqlite::Statement& row, bool with_rank) {
  SessionListItem item{
      .id = RUVA_TRY(row.text(0)),
      .title = RUVA_TRY(row.text(1)),
      .updated_at = RUVA_TRY(row.text(2)),
      .message_count = RUVA_TRY(row.int64(3)),
      .slot = RUVA_TRY(row.text(4)),
      .title_kind = RUVA_TRY(row.text(5)),
      .title_attempted = RUVA_TRY(row.int64(6)) != 0,
      .rank = std::nullopt,
  };
  if (with_rank) {
    switch (row.column_type(7)) {
      case sqlite::ColumnType::Real: item.rank = RUVA_TRY(row.real(7)); break;
      case sqlite::ColumnType::Integer: item.rank = static_cast<double>(RUVA_TRY(row.int64(7))); break;
      default: break;
    }
    if (item.rank && !std::isfinite(*item.rank)) item.rank.reset();
  }
  return item;
}

// Rejects nesting deeper than the limit before the parser sees the text.
bool nests_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

util::Result<std::vector<BranchSetDto>> load_branches(sqlite::Connection& conn, const std::string& id) {
  std::unordered_map<std::string, std::vector<BranchAlternativeDto>> groups;
  auto alts = RUVA_TRY(conn.prepare(
      "SELECT branch_id,variant_index,message_id,tail_json FROM branch_alternatives WHERE session_id=?1 "
      "ORDER BY branch_id,variant_index"));
  RUVA_TRY(alts.bind_all(id));
  while (RUVA_TRY(alts.step())) {
    auto branch = RUVA_TRY(alts.text(0));
    BranchAlternativeDto alt{.variant_index = RUVA_TRY(alts.int64(1)), .message_id = RUVA_TRY(alts.text(2)),
                             .tail_ids = {}};
    // A broken tail loses only itself.
    if (auto tail = parse_json_string_list(RUVA_TRY(alts.text(3)))) alt.tail_ids = std::move(*tail);
    groups[branch].push_back(std::move(alt));
  }
  std::vector<BranchSetDto> out;
  auto sets =
      RUVA_TRY(conn.prepare("SELECT branch_id,selected_index FROM branches WHERE session_id=?1 ORDER BY branch_id"));
  RUVA_TRY(sets.bind_all(id));
  while (RUVA_TRY(sets.step())) {
    BranchSetDto set{
        .branch_id = RUVA_TRY(sets.text(0)), .selected_index = RUVA_TRY(sets.int64(1)), .alternatives = {}};
    if (auto it = groups.find(set.branch_id); it != groups.end()) set.alternatives = std::move(it->second);
    out.push_back(std::move(set));
  }
  return out;
}

}  // namespace

std::string session_search_expression(std::string_view query) {
  // The engine's parser takes a NUL for the end of the expression, leaving a quote open; it is
  // no text anyone looks for.
  std::string text(query);
  std::erase(text, '\0');
  auto tokens = util::split_whitespace(util::trim_whitespace(text));
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i) out += ' ';
    out += '"';
    for (char c : tokens[i]) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  if (!tokens.empty()) out += '*';
  return out;
}

util::Result<SessionListPage> list_session_page(SessionStore& store, const ListRequest& request) {
  const std::int64_t limit = request.limit ? std::clamp<std::int64_t>(*request.limit, 1, kSessionPageSize)
                                           : kSessionPageSize;
  const std::int64_t offset = request.offset && *request.offset > 0 ? *request.offset : 0;
  const std::string expression = request.query ? session_search_expression(*request.query) : std::string();
  const bool search = !expression.empty();

  SessionListPage page;
  {
    auto db = RUVA_TRY(lock_session_db(store));
    std::string listing = std::string(kListColumns) + "ORDER BY updated_at DESC LIMIT ?1 OFFSET ?2";
    auto statement = RUVA_TRY(db->prepare(search ? std::string_view(kSearch) : std::string_view(listing)));
    if (search) RUVA_TRY(statement.bind_all(expression, limit + 1, offset));
    else RUVA_TRY(statement.bind_all(limit + 1, offset));
    while (RUVA_TRY(statement.step())) page.sessions.push_back(RUVA_TRY(read_list_item(statement, search)));
  }
  if (static_cast<std::int64_t>(page.sessions.size()) > limit) {
    page.sessions.resize(static_cast<std::size_t>(limit));
    page.next_offset = offset + limit;
  }
  return page;
}

util::Result<std::vector<std::string>> parse_json_string_list(std::string_view text) {
  if (nests_too_deep(text)) return util::fail("recursion limit exceeded");
  auto value = util::parse_json(text, util::DuplicateKeys::Allow);
  if (!value) return util::fail(value.error());
  if (!value->is_array()) return util::fail("invalid type: expected a sequence of strings");
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const auto& item : *value) {
    if (!item.is_string()) return util::fail("invalid type: expected a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

util::Result<std::optional<LoadedSession>> load_stored_session(SessionStore& store, const std::string& id) {
  // One hold of the lock: every writer takes it too, so the statements see one state.
  auto db = RUVA_TRY(lock_session_db(store));
  auto& conn = *db;
  LoadedSession loaded;
  {
    auto summary = RUVA_TRY(conn.prepare(std::string(kListColumns) + "WHERE id=?1"));
    RUVA_TRY(summary.bind_all(id));
    if (!RUVA_TRY(summary.step())) return std::optional<LoadedSession>();
    loaded.summary = RUVA_TRY(read_list_item(summary, false));
  }
  {
    auto row = RUVA_TRY(conn.prepare("SELECT started_at,current_path_json FROM sessions WHERE id=?1"));
    RUVA_TRY(row.bind_all(id));
    if (!RUVA_TRY(row.step())) return std::optional<LoadedSession>();
    loaded.started_at = RUVA_TRY(row.text(0));
    loaded.visible_path = RUVA_TRY(parse_json_string_list(RUVA_TRY(row.text(1))));
  }
  std::unordered_map<std::string, std::vector<AttachmentRefDto>> refs;
  {
    auto rows = RUVA_TRY(conn.prepare(
        "SELECT ma.message_id,a.sha256,ma.name,a.mime,a.size FROM message_attachments ma "
        "JOIN attachments a ON a.sha256=ma.sha256 WHERE ma.session_id=?1 ORDER BY ma.message_id,ma.position"));
    RUVA_TRY(rows.bind_all(id));
    while (RUVA_TRY(rows.step())) {
      auto message = RUVA_TRY(rows.text(0));
      refs[message].push_back(AttachmentRefDto{.sha256 = RUVA_TRY(rows.text(1)), .name = RUVA_TRY(rows.text(2)),
                                               .mime = RUVA_TRY(rows.text(3)), .size = RUVA_TRY(rows.int64(4))});
    }
  }
  {
    auto rows = RUVA_TRY(conn.prepare(
        "SELECT id,role,content,context_json,error_json,model_slot,provider_name,model,sources_json,search_note,"
        "activity_json,reasoning,branch_id,action,display_content,created_at,action_output FROM messages "
        "WHERE session_id=?1 ORDER BY sequence"));
    RUVA_TRY(rows.bind_all(id));
    while (RUVA_TRY(rows.step())) {
      StoredMessageDto m{
          .id = RUVA_TRY(rows.text(0)),
          .role = RUVA_TRY(rows.text(1)),
          .content = RUVA_TRY(rows.text(2)),
          .context_json = RUVA_TRY(rows.text(3)),
          .error_json = RUVA_TRY(rows.optional_text(4)),
          .model_slot = RUVA_TRY(rows.optional_text(5)),
          .provider_name = RUVA_TRY(rows.optional_text(6)),
          .model = RUVA_TRY(rows.optional_text(7)),
          .sources_json = RUVA_TRY(rows.text(8)),
          .search_note = RUVA_TRY(rows.optional_text(9)),
          .activity_json = RUVA_TRY(rows.text(10)),
          .reasoning = RUVA_TRY(rows.optional_text(11)),
          .branch_id = RUVA_TRY(rows.optional_text(12)),
          .action = RUVA_TRY(rows.optional_text(13)),
          .action_output = RUVA_TRY(rows.optional_text(16)),
          .display_content = RUVA_TRY(rows.optional_text(14)),
          .created_at = RUVA_TRY(rows.text(15)),
          .attachments = {},
      };
      if (auto it = refs.find(m.id); it != refs.end()) m.attachments = std::move(it->second);
      loaded.messages.push_back(std::move(m));
    }
  }
  loaded.branches = RUVA_TRY(load_branches(conn, id));
  return std::optional<LoadedSession>(std::move(loaded));
}

}  // namespace ruva::sessions
