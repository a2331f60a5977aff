#pragma once
// The API key commands: the service key ("api-key"), one key per AI provider ("provider:" + id)
// and one per search provider ("search:" + id). Reads go through AppState's credential_cache, so
// a key read once is not looked up in the vault again; every write and delete made here drops
// the cached entry. "auth" credentials are never cached.
#include <optional>
#include <string>
#include <string_view>

#include "core/command_table.hpp"
#include "fw/core/app.hpp"
#include "util/result.hpp"

namespace ruva::credentials {

inline constexpr std::string_view kServiceKeyUser = "api-key";

// The cached entry of `user` (also a recorded absence), without touching the vault; nothing when
// the key is not cached or the cache cannot be locked.
std::optional<std::optional<std::string>> cached_credential(const fw::App& app, std::string_view user);
// Under credential_store_lock: the read with migration, cached when it succeeds.
util::Result<std::optional<std::string>> read_credential_blocking(fw::App& app, std::string_view user);
util::Result<void> set_api_key_blocking(fw::App& app, std::string_view value);
util::Result<void> set_named_api_key_blocking(fw::App& app, std::string_view user, std::string_view value);
util::Result<void> delete_named_api_key_blocking(fw::App& app, std::string_view user);
// Drops the user's cached entry; a cache that cannot be locked is left alone.
void invalidate_cached_credential(fw::App& app, std::string_view user);

void register_key_commands(core::CommandTable& table);

}  // namespace ruva::credentials
