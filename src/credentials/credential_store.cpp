/*
 * Keeps secrets in the vault and moves older values into it, from the legacy service and from the
 * clear-text fallback file. A migrated value is read back before its fallback member is removed,
 * so a failure part-way leaves the source for another try. A deletion is a write of the tombstone,
 * which reads turn into nothing. The session functions add a generation counter that lets a caller
 * notice that the session changed since it last looked.
 */
#include "credentials/credential_store.hpp"

#include <chrono>

#include "util/clock.hpp"
#include "util/utf.hpp"

namespace ruva::credentials {

namespace {

constexpr std::string_view kAuthKind = "auth";
constexpr std::string_view kStoreSessionId = "session";

// Stores `value` under CREDENTIAL_SERVICE and reads it back: a migration must not drop a value
// on the way (the copy stays even when the check fails; the source is left for the next read).
util::Result<void> copy_into_current(std::string_view user, std::string_view value) {
  auto entry = RUVA_TRY(open_credential_entry(CREDENTIAL_SERVICE, user));
  RUVA_TRY(entry.write(value));
  auto back = RUVA_TRY(read_credential_secret(CREDENTIAL_SERVICE, user));
  if (!back || *back != value) return util::fail(kMigrationVerificationFailed);
  return {};
}

std::optional<std::string> unless_tombstone(std::string value) {
  if (value == kCredentialTombstone) return std::nullopt;
  return value;
}

}  // namespace

util::Result<std::string> credential_target(std::string_view kind, std::string_view id) {
  auto trimmed = util::trim_whitespace(id);
  // The explicit length 3 keeps the NUL in the search set; without it the literal would end before
  // the NUL. The kind "provider" with the id " x " gives "provider:x", while "a/b" is refused.
  if (trimmed.empty() || trimmed.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return util::fail(kInvalidCredentialIdentifier);
  return std::string(kind) + ":" + std::string(trimmed);
}

util::Result<VaultEntry> open_credential_entry(std::string_view service, std::string_view user) {
  return VaultEntry::open(service, user);
}

util::Result<std::optional<std::string>> read_credential_secret(std::string_view service, std::string_view user) {
  auto entry = RUVA_TRY(open_credential_entry(service, user));
  return entry.read();
}

util::Result<void> write_credential(std::string_view user, std::string_view value) {
  auto stored = value.empty() ? kCredentialTombstone : value;
  auto entry = RUVA_TRY(open_credential_entry(CREDENTIAL_SERVICE, user));
  RUVA_TRY(entry.write(stored));
  // The removal comes last, so a failed vault write leaves the fallback member in place. It cannot
  // be left out: a tombstone remaining in the file would override the new value on the next read.
  return remove_fallback_credential(user);
}

// The order of precedence is a tombstone in the fallback file, then the current vault value, then
// the legacy value, then the fallback text.
util::Result<std::optional<std::string>> read_credential_migrating(std::string_view user) {
  auto current = RUVA_TRY(read_credential_secret(CREDENTIAL_SERVICE, user));
  // A stored tombstone counts as present here. The legacy service is then not asked, and a deleted
  // key does not come back from it.
  if (current) {
    auto fallback = RUVA_TRY(read_fallback_credential(user));
    if (fallback == kCredentialTombstone) {
      RUVA_TRY(copy_into_current(user, kCredentialTombstone));
      RUVA_TRY(remove_fallback_credential(user));
      return std::nullopt;
    }
    // The current value wins over any other fallback value.
    RUVA_TRY(remove_fallback_credential(user));
    return unless_tombstone(std::move(*current));
  }

  // The earlier product's vault is only a source: a failure there counts as nothing stored.
  auto legacy = read_credential_secret(LEGACY_CREDENTIAL_SERVICE, user).value_or(std::nullopt);
  // The error is held back at this point, so a legacy value is still copied into the vault before
  // an unreadable fallback file can end the read.
  auto fallback = read_fallback_credential(user);
  if (fallback && *fallback == kCredentialTombstone) {
    // The tombstone is copied even though the vault holds nothing: the legacy entry is not
    // removed, and once the fallback member is gone the next read would bring that old value back.
    RUVA_TRY(copy_into_current(user, kCredentialTombstone));
    RUVA_TRY(remove_fallback_credential(user));
    return std::nullopt;
  }
  if (legacy) {
    RUVA_TRY(copy_into_current(user, *legacy));
    RUVA_TRY(remove_fallback_credential(user));
    return unless_tombstone(std::move(*legacy));
  }
  if (!fallback) return util::fail(std::move(fallback).error());
  if (*fallback) {
    RUVA_TRY(copy_into_current(user, **fallback));
    RUVA_TRY(remove_fallback_credential(user));
    // No tombstone check is needed, since that case has returned above.
    return std::move(*fallback);
  }
  return std::nullopt;
}

util::Result<void> migrate_fallback_credentials() {
  auto members = RUVA_TRY(load_fallback_credential_file());
  bool skipped_invalid = false;
  for (const auto& [user, value] : members) {
    // A member that is not a string is skipped rather than ending the pass: every member after
    // it is a key in the clear that would otherwise stay in the file until it is read.
    if (!value) {
      skipped_invalid = true;
      continue;
    }
    auto current = RUVA_TRY(read_credential_secret(CREDENTIAL_SERVICE, user));
    // An existing vault value is kept and the fallback text dropped, unless the file says the key
    // was deleted: vault "A" with fallback "B" stays "A", but with a fallback tombstone it becomes
    // the tombstone.
    if (!current || *value == kCredentialTombstone) RUVA_TRY(copy_into_current(user, *value));
    // Each member is removed as soon as it is settled, so an error further on leaves only the
    // unhandled ones for the next pass. The loop runs over a loaded copy, which the rewriting of
    // the file does not disturb.
    RUVA_TRY(remove_fallback_credential(user));
  }
  // Reported only after the valid members have been moved. The invalid ones stay in the file, so
  // the next pass reports them again.
  if (skipped_invalid) return util::fail(kInvalidLegacyEntry);
  return {};
}

util::Result<std::optional<std::string>> read_auth_credential(std::string_view id) {
  auto user = RUVA_TRY(credential_target(kAuthKind, id));
  return read_credential_migrating(user);
}

util::Result<void> write_auth_credential(std::string_view id, std::string_view value) {
  auto guard = RUVA_TRY(util::lock_or_fail(auth_session_lock()));
  auto user = RUVA_TRY(credential_target(kAuthKind, id));
  // The result is kept and not returned at once, because the vault may have changed even on
  // failure: write_credential can store the value and then fail to remove the fallback member.
  auto written = write_credential(user, value);
  if (id == kStoreSessionId) auth_session_generation().fetch_add(1);
  return written;
}

util::Result<void> delete_auth_credential(std::string_view id) {
  return write_auth_credential(id, kCredentialTombstone);
}

util::Result<void> check_auth_generation(std::uint64_t expected) {
  if (auth_session_generation().load() != expected) return util::fail(kAccountChangedDuringRefresh);
  return {};
}

util::Result<std::optional<std::string>> read_auth_session_checked(std::uint64_t expected) {
  // Held over both the check and the read. Session writes raise the generation under this same
  // lock, so none can slip in between; read_auth_credential takes no lock, so nothing is locked
  // twice.
  auto guard = RUVA_TRY(util::lock_or_fail(auth_session_lock()));
  RUVA_TRY(check_auth_generation(expected));
  return read_auth_credential(kStoreSessionId);
}

util::Guarded<LockToken>& credential_store_lock() {
  static util::Guarded<LockToken> lock;
  return lock;
}

util::Guarded<LockToken>& auth_session_lock() {
  static util::Guarded<LockToken> lock;
  return lock;
}

std::atomic<std::uint64_t>& auth_session_generation() {
  static std::atomic<std::uint64_t> generation{0};
  return generation;
}

std::uint64_t now_unix_ms() {
  auto since_epoch = util::clock().wall_now().time_since_epoch();
  // A negative count cast to an unsigned type would wrap round to a huge time.
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace ruva::credentials
