#pragma once
// Every secret the back-end keeps: one generic credential per credential user under
// CREDENTIAL_SERVICE. Nothing is ever removed from the vault: a deletion stores the tombstone.
// Reads migrate from the earlier product's service and from the fallback file.
//
// All operations block (vault and file access) and take no lock themselves: a blocking body
// takes credential_store_lock() for its whole store work, and operations on the sign-in session
// that involve the generation take auth_session_lock() inside it, always in that order.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "credentials/build_constants.hpp"
#include "credentials/fallback_file.hpp"
#include "credentials/vault_entry.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"

namespace ruva::credentials {

// Stored in place of a deleted value; only these exact 16 bytes count.
inline constexpr std::string_view kCredentialTombstone = R"({"deleted":true})";

inline constexpr const char* kInvalidCredentialIdentifier = "Invalid credential identifier.";
inline constexpr const char* kMigrationVerificationFailed = "Credential migration verification failed.";
inline constexpr const char* kInvalidLegacyEntry = "Legacy credential entry is invalid.";
inline constexpr const char* kAccountChangedDuringRefresh = "Account changed during token refresh";

// Kind, a colon and the id trimmed of white space; a blank id, or one holding "/", "\" or NUL,
// fails with kInvalidCredentialIdentifier. The kind is not checked.
util::Result<std::string> credential_target(std::string_view kind, std::string_view id);

util::Result<VaultEntry> open_credential_entry(std::string_view service, std::string_view user);
// The value under (service, user); nothing when the vault has none.
util::Result<std::optional<std::string>> read_credential_secret(std::string_view service, std::string_view user);
// Stores `value` (the empty text as the tombstone) under CREDENTIAL_SERVICE, then removes the
// user from the fallback file and answers that removal.
util::Result<void> write_credential(std::string_view user, std::string_view value);
// The read with migration: nothing for an absent value or a tombstone.
util::Result<std::optional<std::string>> read_credential_migrating(std::string_view user);
// The start-up pass that empties the fallback file into the vault.
util::Result<void> migrate_fallback_credentials();

// ---- The stored sign-in session ("auth" credentials) ----
util::Result<std::optional<std::string>> read_auth_credential(std::string_view id);
// Under auth_session_lock(); for id "session" the generation goes up after the write attempt,
// whether it succeeded or not.
util::Result<void> write_auth_credential(std::string_view id, std::string_view value);
util::Result<void> delete_auth_credential(std::string_view id);
util::Result<void> check_auth_generation(std::uint64_t expected);
// Under auth_session_lock(): the generation check, then the read of "auth:session".
util::Result<std::optional<std::string>> read_auth_session_checked(std::uint64_t expected);

// ---- Process-wide synchronisation ----
struct LockToken {};
util::Guarded<LockToken>& credential_store_lock();
util::Guarded<LockToken>& auth_session_lock();
// Changes of "auth:session"; starts at 0 and only grows.
std::atomic<std::uint64_t>& auth_session_generation();

// Milliseconds since 1970-01-01 UTC on the wall clock; 0 before 1970.
std::uint64_t now_unix_ms();

}  // namespace ruva::credentials
