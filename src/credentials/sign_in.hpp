#pragma once
// The back-end half of the browser sign-in (authorization code with a S256 proof key): the
// challenge, the code exchange at the service, and the switch to another account, which the
// user confirms first. Only the refresh token is stored; the access token goes to the page.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/command_table.hpp"
#include "core/pending_login.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace ruva::credentials {

inline constexpr const char* kLoginStateUnknown = "Login state ist unbekannt oder abgelaufen.";
inline constexpr const char* kCodeNotRedeemed = "Einmalcode konnte nicht eingelöst werden: ";
inline constexpr const char* kAnswerUnreadable = "Antwort unlesbar: ";
inline constexpr const char* kNoTokens = "Server lieferte keine Tokens.";
inline constexpr const char* kNoJwtPayload = "Token hat kein JWT-Payload";
inline constexpr const char* kNoIdentity = "Access-Token enthält weder E-Mail noch sub.";
inline constexpr const char* kAccountChangedDuringLogin = "Account changed during login";
inline constexpr const char* kNoPendingSwitch = "Kein bestätigungspflichtiger Konto-Wechsel vorhanden.";
inline constexpr const char* kSwitchExpired = "Konto-Wechsel ist abgelaufen.";

inline constexpr std::chrono::seconds kPendingLoginLifetime{900};
inline constexpr std::chrono::seconds kPendingSwitchLifetime{600};
inline constexpr std::size_t kMaxPendingLogins = 16;
inline constexpr std::string_view kPkcePrefix = "pkce-";

// 32 random bytes as unpadded Base64url (43 characters).
util::Result<std::string> random_url_token();
// Unpadded Base64url of SHA-256 over the verifier's characters.
std::string pkce_challenge(std::string_view verifier);
// 43 to 128 characters of A-Z, a-z, 0-9, "-" and "_".
bool is_login_state(std::string_view state);

void prune_expired_pkce_entries(std::map<std::string, core::PendingLogin>& logins,
                                std::chrono::steady_clock::time_point now);

// The stored twin of a pending login: {"verifier","expires_at_ms"} in that order.
struct StoredPkceEntry {
  std::string verifier;
  std::uint64_t expires_at_ms = 0;
};
std::string stored_pkce_entry_json(const StoredPkceEntry& entry);
std::optional<StoredPkceEntry> parse_stored_pkce_entry(std::string_view text);

// Blocking bodies; each takes credential_store_lock for its whole store work.
util::Result<void> store_pkce_entry_blocking(std::string_view id, std::string_view json);
// Takes the verifier of `state`: the in-memory entry, else the unexpired stored twin; the twin
// is tombstoned, so no state is redeemed twice, and then taken out of the vault.
util::Result<std::string> take_pkce_entry_blocking(const std::shared_ptr<core::AppState>& app_state,
                                                   std::string_view state);
// Takes this service's pending-login twins that are tombstones, unreadable or expired at
// `now_ms` out of the vault; failures are ignored. Nothing else is ever removed.
void delete_stale_pkce_twins_blocking(std::uint64_t now_ms);
util::Result<std::optional<std::string>> read_current_auth_session_blocking();
// Under auth_session_lock: the generation check, the write of "auth:session", and on success
// the generation goes up.
util::Result<void> store_auth_session_blocking(std::string_view json, std::uint64_t expected_generation);

struct IdentityClaims {
  std::string email;               // trimmed; may be empty
  std::optional<std::string> sub;  // the empty text counts as present
};
// Reads the account from the access token's payload; signature and other claims are not checked
// (the token comes straight from the service). Errors never quote the token.
util::Result<IdentityClaims> jwt_identity_claims(std::string_view access_token);

// Compact StoredAuthSession, members sorted: "email" when not empty, "refresh_token", "sub"
// when known.
std::string build_session_json(std::string_view refresh_token, std::string_view email,
                               const std::optional<std::string>& sub);
// An access token's lifetime in seconds: a non-negative integer clamped to 60..3600, else 3600.
std::uint64_t token_lifetime(const util::Json* expires_in);

// The parked switch's e-mail; nothing without a record, a usable mutex or a parked switch.
std::optional<std::string> pending_switch_email(const std::shared_ptr<core::AppState>& app_state);

void register_sign_in_commands(core::CommandTable& table);

}  // namespace ruva::credentials
