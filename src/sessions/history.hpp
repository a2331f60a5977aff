#pragma once
// Reading the stored history: pages of sessions, full-text search, one whole session.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sessions/session_db.hpp"
#include "sessions/wire_types.hpp"
#include "util/result.hpp"

namespace ruva::sessions {

inline constexpr std::int64_t kSessionPageSize = 50;

struct ListRequest {
  std::optional<std::string> query;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};

// The search text as the full-text engine's expression: every token a quoted phrase (a double
// quote doubled inside), the last one a prefix. No operator of the engine can get through. NUL
// characters are dropped; a text of nothing else and white space gives an empty expression.
std::string session_search_expression(std::string_view query);

// One page, newest first for a blank query, else ranked by relevance: each session by the best score
// of its title and messages, then newest first, then by id.
util::Result<SessionListPage> list_session_page(SessionStore& store, const ListRequest& request);

// A JSON array of strings as stored in current_path_json and tail_json; the parser's text on
// failure.
util::Result<std::vector<std::string>> parse_json_string_list(std::string_view text);

// Everything a chat window needs to rebuild a session; none when no session has that id.
util::Result<std::optional<LoadedSession>> load_stored_session(SessionStore& store, const std::string& id);

}  // namespace ruva::sessions
