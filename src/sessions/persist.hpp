#pragma once
// Writing what a chat window sends after each turn, or when it only moves between branch
// variants. Each body is one transaction under the store's lock.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sessions/session_db.hpp"
#include "sessions/wire_types.hpp"
#include "util/result.hpp"

namespace ruva::sessions {

// The largest request, measured as its compact JSON with every key written.
inline constexpr std::size_t session_payload_limit = 2'097'152;
inline constexpr const char* kTurnTooLarge = "Session turn payload exceeds 2 MB limit.";
inline constexpr const char* kViewTooLarge = "Session view payload exceeds 2 MB limit.";
inline constexpr const char* kInvalidSessionId = "Invalid session id.";
// A turn for a session deleted in this run; the window that sent it leaves the session.
inline constexpr const char* kSessionDeleted = "Session was deleted.";

// `["a","b"]` with the minimal escaping of the stored JSON texts.
std::string write_json_string_list(const std::vector<std::string>& items);

// Refuses an id that is blank or holds NUL; the id is used afterwards as sent.
util::Result<void> check_session_id(std::string_view id);

// Replaces the session's branch state as a whole; a repeated key takes the later values.
util::Result<void> replace_session_branches(sqlite::Connection& conn, const std::string& session_id,
                                            const std::vector<BranchSetDto>& branches);

// The size checks, before anything touches the database.
util::Result<void> check_turn_size(const PersistTurnDto& request);
util::Result<void> check_view_size(const SessionViewDto& request);

// The database work of a turn: the session row, the new messages with their attachment links,
// the recount and the branch state, all or nothing. A session deleted in this run, and a turn sent
// (`sent`) before the store's last reset, are refused.
util::Result<void> store_session_turn(SessionStore& store, const PersistTurnDto& request, std::uint64_t sent = kSentNow);

// Rewrites the visible path and branch state of an existing session; answers whether it exists
// (false for a view sent before the store's last reset).
util::Result<bool> store_session_view(SessionStore& store, const SessionViewDto& request, std::uint64_t sent = kSentNow);

}  // namespace ruva::sessions
