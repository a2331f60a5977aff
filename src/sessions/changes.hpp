#pragma once
// Changes to a stored session outside a chat turn: the user's title, the model's title, and the
// deletion of a session with the attachments no other session uses.
#include <string>
#include <string_view>
#include <vector>

#include "sessions/session_db.hpp"
#include "util/result.hpp"

namespace ruva::sessions {

inline constexpr const char* kEmptySessionTitle = "Session title must not be empty.";

// The trimmed title, or kEmptySessionTitle when nothing is left.
util::Result<std::string> trimmed_session_title(std::string_view title);

// Sets a title of kind "manual"; answers whether a row matched (also for the same title). A title
// sent (`sent`) before the store's last reset changes nothing.
util::Result<bool> rename_stored_session(SessionStore& store, const std::string& id, const std::string& title,
                                         std::uint64_t sent = kSentNow);

// Sets a title of kind "model" while the title is still provisional; answers whether it did.
util::Result<bool> set_stored_model_title(SessionStore& store, const std::string& id, const std::string& title,
                                          std::uint64_t sent = kSentNow);

// Deletes the session in one transaction (its messages, links and branches go by cascade), then
// removes the attachments only it linked. Answers whether the session existed.
util::Result<bool> delete_stored_session(SessionStore& store, const std::string& id);

// The store step of the factory reset, received at `sent`: deletes every session and every
// attachment row in one transaction, so no chat whose first turn arrives meanwhile survives it,
// and refuses from then on every write received before it (a turn or an attachment still on its
// way lands nowhere). Then compacts the database, so that no deleted text stays in its files, and
// removes every attachment file, linked or not, but those stored for turns sent after it. Answers
// the ids deleted and, apart, whether anything deleted was left in a file: the sessions are gone
// even when a file stays.
struct StoreReset {
  std::vector<std::string> deleted;
  util::Result<void> files;
};
util::Result<StoreReset> delete_all_stored_sessions(SessionStore& store, std::uint64_t sent);

}  // namespace ruva::sessions
