#pragma once
// Current access tokens for the pages: the stored refresh token is redeemed at the service, a
// rotated one stored in its place, the session ended on 401, and the last good answer served
// again to every window until shortly before it runs out or the session changes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_table.hpp"
#include "credentials/service_client.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace ruva::credentials {

inline constexpr std::chrono::seconds kRefreshCacheMargin{30};
inline constexpr std::chrono::milliseconds kRotationRetryPause{150};
inline constexpr int kRotationAttempts = 3;

struct AuthRefreshResult {
  bool ok = false;
  std::optional<std::string> access_token;
  std::optional<std::uint64_t> expires_in;
  bool expired = false;
  util::Json to_json() const;
};

struct RefreshCache {
  std::chrono::steady_clock::time_point expires_at;
  std::uint64_t generation = 0;
  std::uint64_t expires_in = 0;
  std::string access_token;
  bool ok = false;
  bool expired = false;
};

// Held across a whole refresh, so at most one refresh request is in flight. A plain mutex: the
// command bodies run on the growable blocking pool. A refresh that panics inside leaves it
// usable (and empty) for the next one.
util::Guarded<std::optional<RefreshCache>>& refresh_cache();

util::Result<AuthRefreshResult> native_auth_refresh(ServiceAccess& access, std::uint64_t expected_generation);
// Under both credential locks: the generation check and the tombstone; on success the
// generation goes up.
util::Result<void> clear_auth_session_blocking(std::uint64_t expected_generation);
// Three attempts 150 ms apart; after the third failure the session is tombstoned. Answers
// whether the rotated session was saved.
util::Result<bool> save_refreshed_session_blocking(std::string_view json, std::uint64_t expected_generation);

void register_token_refresh_commands(core::CommandTable& table);

}  // namespace ruva::credentials
