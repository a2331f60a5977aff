#include "sessions/history.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <unordered_map>

#include "util/json.hpp"
#include "util/utf.hpp"

namespace ruva::sessions {

namespace {

constexpr int kMaxJsonDepth = 128;

constexpr const char* kListColumns =
    "SELECT id,title,updated_at,message_count,slot,title_kind,title_attempted,NULL FROM sessions ";

// Every matching document (a session's title or one message) with its score, in no order. Scores
// cost little next to finding each document's session, which is therefore done for the best
// documents only.
constexpr const char* kDocumentScores =
    "SELECT f.rowid,f.rank FROM session_search f "
    "WHERE session_search MATCH ?1 AND f.rank MATCH 'bm25(10.0, 1.0)'";

constexpr const char* kRankedColumns =
    "SELECT s.id,s.title,s.updated_at,s.message_count,s.slot,s.title_kind,s.title_attempted,s.doc_id";

// The sessions of some documents (?1, a JSON array of their row ids), with each document's place in
// that array last. Each document finds its session by key: joining the search_documents view makes
// SQLite build the whole view for every document. A document whose row is gone gives no row.
constexpr const char* kSessionsOfDocuments =
    ",j.key FROM json_each(?1) j JOIN sessions s ON s.id=CASE WHEN j.value<0 "
    "THEN (SELECT id FROM sessions WHERE doc_id=-j.value) "
    "ELSE (SELECT session_id FROM messages WHERE doc_id=j.value) END";

// The first ?3 sessions, newest first, that have one of some documents (?1) and are none of some
// sessions (?2, their doc_ids). Each session's own messages are read from the index by session, not
// each document from the table, so the cost follows the sessions read, not the documents given.
constexpr const char* kNewestSessionsOfDocuments =
    " FROM sessions s WHERE s.doc_id NOT IN (SELECT value FROM json_each(?2)) "
    "AND (-s.doc_id IN (SELECT value FROM json_each(?1)) OR EXISTS (SELECT 1 FROM messages m "
    "WHERE m.session_id=s.id AND +m.doc_id IN (SELECT value FROM json_each(?1)))) "
    "ORDER BY s.updated_at DESC, s.id LIMIT ?3";

// Documents whose sessions are looked up one by one in the first round; each round doubles it.
constexpr std::size_t kFirstRound = 128;
// A run of equal scores longer than this many times the sessions still wanted is read from the
// sessions' side instead: long runs are common where messages are alike.
constexpr std::uint64_t kRunPerWantedSession = 8;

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
    BranchAlternativeDto alt;
    alt.variant_index = RUVA_TRY(alts.int64(1));
    alt.message_id = RUVA_TRY(alts.text(2));
    // A broken tail loses only itself.
    if (auto tail = parse_json_string_list(RUVA_TRY(alts.text(3)))) alt.tail_ids = std::move(*tail);
    groups[branch].push_back(std::move(alt));
  }
  std::vector<BranchSetDto> out;
  auto sets =
      RUVA_TRY(conn.prepare("SELECT branch_id,selected_index FROM branches WHERE session_id=?1 ORDER BY branch_id"));
  RUVA_TRY(sets.bind_all(id));
  while (RUVA_TRY(sets.step())) {
    BranchSetDto set;
    set.branch_id = RUVA_TRY(sets.text(0));
    set.selected_index = RUVA_TRY(sets.int64(1));
    if (auto it = groups.find(set.branch_id); it != groups.end()) set.alternatives = std::move(it->second);
    out.push_back(std::move(set));
  }
  return out;
}

util::Result<SessionListItem> read_list_item(const sqlite::Statement& row) {
  SessionListItem out;
  out.id = RUVA_TRY(row.text(0));
  out.title = RUVA_TRY(row.text(1));
  out.updated_at = RUVA_TRY(row.text(2));
  out.message_count = RUVA_TRY(row.int64(3));
  out.slot = RUVA_TRY(row.text(4));
  out.title_kind = RUVA_TRY(row.text(5));
  out.title_attempted = RUVA_TRY(row.int64(6)) != 0;
  out.rank = std::nullopt;
  return out;
}

struct ScoredDocument {
  double rank;
  std::int64_t rowid;
};

// Best first.
util::Result<std::vector<ScoredDocument>> scored_documents(sqlite::Connection& conn, const std::string& expression) {
  std::vector<ScoredDocument> documents;
  auto scores = RUVA_TRY(conn.prepare(kDocumentScores));
  RUVA_TRY(scores.bind_all(expression));
  while (RUVA_TRY(scores.step())) {
    double rank = 0;
    switch (scores.column_type(1)) {
      case sqlite::ColumnType::Real: rank = RUVA_TRY(scores.real(1)); break;
      case sqlite::ColumnType::Integer: rank = static_cast<double>(RUVA_TRY(scores.int64(1))); break;
      default: continue;  // bm25 scores every document; one without a score has no place in the order
    }
    if (!std::isnan(rank)) documents.push_back({rank, RUVA_TRY(scores.int64(0))});
  }
  std::sort(documents.begin(), documents.end(),
            [](const ScoredDocument& a, const ScoredDocument& b) { return a.rank < b.rank; });
  return documents;
}

std::string json_array(std::span<const std::int64_t> numbers) {
  std::string out = "[";
  for (auto n : numbers) {
    if (out.size() > 1) out += ',';
    out += std::to_string(n);
  }
  return out + ']';
}

// Sessions with a matching document, each ranked by its best document, in page order: best score
// first, then newest, then by id. Documents are taken best first and a session found is final, as
// long as no run of equal scores is split; it stops once `wanted` sessions are found.
class RankedSessions {
 public:
  RankedSessions(sqlite::Connection& conn, std::uint64_t wanted) : conn_(conn), wanted_(wanted) {}

  util::Result<std::vector<SessionListItem>> collect(const std::vector<ScoredDocument>& documents) {
    auto run_end = [&](std::size_t at) {
      std::size_t end = at + 1;
      while (end < documents.size() && documents[end].rank == documents[at].rank) ++end;
      return end;
    };
    std::size_t round = kFirstRound;
    for (std::size_t begin = 0; begin < documents.size() && found_.size() < wanted_;) {
      const std::uint64_t still_wanted = wanted_ - found_.size();
      std::size_t end = run_end(begin);
      if ((end - begin) / kRunPerWantedSession > still_wanted) {
        RUVA_TRY(add_newest_of_run(documents, begin, end, still_wanted));
      } else {
        // Whole runs up to the round's size, short of the next long one.
        while (end < documents.size() && end - begin < round) {
          std::size_t next = run_end(end);
          if ((next - end) / kRunPerWantedSession > still_wanted || next - begin > round) break;
          end = next;
        }
        RUVA_TRY(add_each_of(documents, begin, end));
        round *= 2;
      }
      begin = end;
    }
    std::sort(found_.begin(), found_.end(), [](const Found& a, const Found& b) {
      if (a.rank != b.rank) return a.rank < b.rank;
      if (a.item.updated_at != b.item.updated_at) return a.item.updated_at > b.item.updated_at;
      return a.item.id < b.item.id;
    });
    std::vector<SessionListItem> out;
    out.reserve(found_.size());
    for (auto& f : found_) {
      if (std::isfinite(f.rank)) f.item.rank = f.rank;
      out.push_back(std::move(f.item));
    }
    return out;
  }

 private:
  struct Found {
    double rank;
    SessionListItem item;
  };

  static std::vector<std::int64_t> rowids(const std::vector<ScoredDocument>& documents, std::size_t begin,
                                          std::size_t end) {
    std::vector<std::int64_t> out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) out.push_back(documents[i].rowid);
    return out;
  }

  // Looks up the session of every document of [begin, end).
  util::Result<void> add_each_of(const std::vector<ScoredDocument>& documents, std::size_t begin, std::size_t end) {
    auto rows = RUVA_TRY(conn_.prepare(std::string(kRankedColumns) + kSessionsOfDocuments));
    RUVA_TRY(rows.bind_all(json_array(rowids(documents, begin, end))));
    while (RUVA_TRY(rows.step())) {
      auto place = RUVA_TRY(rows.int64(8));
      if (place < 0 || static_cast<std::uint64_t>(place) >= end - begin)
        return util::fail("A document's place is out of range.");
      RUVA_TRY(add(rows, documents[begin + static_cast<std::size_t>(place)].rank));
    }
    return {};
  }

  // The newest `count` sessions, not found before, of a run of documents that share one score.
  util::Result<void> add_newest_of_run(const std::vector<ScoredDocument>& documents, std::size_t begin,
                                       std::size_t end, std::uint64_t count) {
    auto rows = RUVA_TRY(conn_.prepare(std::string(kRankedColumns) + kNewestSessionsOfDocuments));
    RUVA_TRY(rows.bind_all(json_array(rowids(documents, begin, end)), json_array(found_doc_ids_),
                           static_cast<std::int64_t>(std::min<std::uint64_t>(count, INT64_MAX))));
    while (RUVA_TRY(rows.step())) RUVA_TRY(add(rows, documents[begin].rank));
    return {};
  }

  // A session found again keeps its better score.
  util::Result<void> add(const sqlite::Statement& row, double rank) {
    auto item = RUVA_TRY(read_list_item(row));
    auto [at, added] = found_at_.try_emplace(item.id, found_.size());
    if (!added) {
      found_[at->second].rank = std::min(found_[at->second].rank, rank);
      return {};
    }
    found_doc_ids_.push_back(RUVA_TRY(row.int64(7)));
    found_.push_back({rank, std::move(item)});
    return {};
  }

  sqlite::Connection& conn_;
  const std::uint64_t wanted_;
  std::vector<Found> found_;
  std::unordered_map<std::string, std::size_t> found_at_;
  std::vector<std::int64_t> found_doc_ids_;
};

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
    if (search) {
      // The page and one row more, as the listing reads.
      const auto first = static_cast<std::uint64_t>(offset);
      const auto wanted = first + static_cast<std::uint64_t>(limit) + 1;
      auto documents = RUVA_TRY(scored_documents(*db, expression));
      auto ranked = RUVA_TRY(RankedSessions(*db, wanted).collect(documents));
      for (auto i = first; i < ranked.size() && i < wanted; ++i) page.sessions.push_back(std::move(ranked[i]));
    } else {
      auto statement =
          RUVA_TRY(db->prepare(std::string(kListColumns) + "ORDER BY updated_at DESC LIMIT ?1 OFFSET ?2"));
      RUVA_TRY(statement.bind_all(limit + 1, offset));
      while (RUVA_TRY(statement.step())) page.sessions.push_back(RUVA_TRY(read_list_item(statement)));
    }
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
    loaded.summary = RUVA_TRY(read_list_item(summary));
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
      AttachmentRefDto ref;
      ref.sha256 = RUVA_TRY(rows.text(1));
      ref.name = RUVA_TRY(rows.text(2));
      ref.mime = RUVA_TRY(rows.text(3));
      ref.size = RUVA_TRY(rows.int64(4));
      refs[message].push_back(std::move(ref));
    }
  }
  {
    auto rows = RUVA_TRY(conn.prepare(
        "SELECT id,role,content,context_json,error_json,model_slot,provider_name,model,sources_json,search_note,"
        "activity_json,reasoning,branch_id,action,display_content,created_at,action_output FROM messages "
        "WHERE session_id=?1 ORDER BY sequence"));
    RUVA_TRY(rows.bind_all(id));
    while (RUVA_TRY(rows.step())) {
      StoredMessageDto m;
      m.id = RUVA_TRY(rows.text(0));
      m.role = RUVA_TRY(rows.text(1));
      m.content = RUVA_TRY(rows.text(2));
      m.context_json = RUVA_TRY(rows.text(3));
      m.error_json = RUVA_TRY(rows.optional_text(4));
      m.model_slot = RUVA_TRY(rows.optional_text(5));
      m.provider_name = RUVA_TRY(rows.optional_text(6));
      m.model = RUVA_TRY(rows.optional_text(7));
      m.sources_json = RUVA_TRY(rows.text(8));
      m.search_note = RUVA_TRY(rows.optional_text(9));
      m.activity_json = RUVA_TRY(rows.text(10));
      m.reasoning = RUVA_TRY(rows.optional_text(11));
      m.branch_id = RUVA_TRY(rows.optional_text(12));
      m.action = RUVA_TRY(rows.optional_text(13));
      m.action_output = RUVA_TRY(rows.optional_text(16));
      m.display_content = RUVA_TRY(rows.optional_text(14));
      m.created_at = RUVA_TRY(rows.text(15));
      if (auto it = refs.find(m.id); it != refs.end()) m.attachments = std::move(it->second);
      loaded.messages.push_back(std::move(m));
    }
  }
  loaded.branches = RUVA_TRY(load_branches(conn, id));
  return std::optional<LoadedSession>(std::move(loaded));
}

}  // namespace ruva::sessions
