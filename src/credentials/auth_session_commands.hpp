#pragma once
// The stored sign-in session ("auth:session"): whether and as whom the user is signed in,
// storing a session the pages obtained, signing out. Other windows learn of a change through
// "auth-session-changed" (true after a session was stored, false after it was removed).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.hpp"
#include "fw/core/app.hpp"
#include "util/result.hpp"

namespace ruva::credentials {

inline constexpr const char* kAuthSessionChangedEvent = "auth-session-changed";
inline constexpr const char* kSessionUnreadable = "Session unlesbar";

// What get_auth_session answers for a stored session: never the refresh token.
struct AuthSessionInfo {
  std::string email;  // trimmed, never empty
  std::optional<std::string> sub;
};

// The stored text's account, or nothing when it names none; kSessionUnreadable when it is not JSON.
util::Result<std::optional<AuthSessionInfo>> auth_session_info(std::string_view stored);

// Under credential_store_lock: read_auth_session_checked.
util::Result<std::optional<std::string>> read_auth_session_blocking(std::uint64_t expected_generation);
// Under credential_store_lock: the write or the tombstone of "auth:session" (the generation goes up).
util::Result<void> set_auth_session_blocking(std::string_view value);
util::Result<void> delete_auth_session_blocking();

std::string auth_session_changed_payload(bool signed_in);
// "auth-session-changed" to every window but the caller; the first failed emission ends it.
util::Result<void> emit_auth_session_changed(fw::App& app, std::string_view caller, bool signed_in);
// The same over given labels and an emitting step.
util::Result<void> emit_to_others(const std::vector<std::string>& labels, std::string_view caller,
                                  const std::function<util::Result<void>(const std::string& label)>& emit);

void register_auth_session_commands(core::CommandTable& table);

// Runs between get_auth_session's generation read and its store work (tests only: it lets a
// change land exactly there). An empty function removes the hook.
void set_auth_session_read_hook(std::function<void()> hook);

}  // namespace ruva::credentials
