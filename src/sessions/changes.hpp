#pragma once
// Changes to a stored session outside a chat turn: the user's title, the model's title, and the
// deletion of a session with the attachments no other session uses.
#include <string>
#include <string_view>

#include "sessions/session_db.hpp"
#include "util/result.hpp"

namespace ruva::sessions {

inline constexpr const char* kEmptySessionTitle = "Session title must not be empty.";

// The trimmed title, or kEmptySessionTitle when nothing is left.
util::Result<std::string> trimmed_session_title(std::string_view title);

// Sets a title of kind "manual"; answers whether a row matched (also for the same title).
util::Result<bool> rename_stored_session(SessionStore& store, const std::string& id, const std::string& title);

// Sets a title of kind "model" while the title is still provisional; answers whether it did.
util::Result<bool> set_stored_model_title(SessionStore& store, const std::string& id, const std::string& title);

// Deletes the session in one transaction (its messages, links and branches go by cascade), then
// removes the attachments only it linked. Answers whether the session existed.
util::Result<bool> delete_stored_session(SessionStore& store, const std::string& id);

}  // namespace ruva::sessions
