/*
 * Serves the page commands that read, set and delete API keys, with the app state's cache in front
 * of the vault. A read first tries the cache and, on a miss, goes to the store under
 * credential_store_lock and records what it found. Writes and deletions drop the entry under that
 * same lock, so the next read fetches the stored value afresh. Without an app state the commands
 * still work, only uncached.
 */
#include "credentials/key_commands.hpp"

#include "core/app_state.hpp"
#include "credentials/credential_store.hpp"

namespace ruva::credentials {

namespace {

using core::CommandCall;
using core::CommandOutput;

// Under credential_store_lock (the lock order: store, then cache), so a read that missed and a
// write of the same key cannot leave a stale entry behind.
void cache_result(fw::App& app, std::string_view user, const std::optional<std::string>& value) {
  auto state = core::app_state_get(app);
  if (!state) return;
  // An empty value is recorded too, so a key known to be absent needs no second vault lookup. If
  // the cache cannot be locked, the value is merely not cached and the read still succeeds.
  if (auto cache = state->credential_cache.lock()) (**cache)[std::string(user)] = value;
}

util::Result<void> write_blocking(fw::App& app, std::string_view user, std::string_view value) {
  auto store = RUVA_TRY(util::lock_or_fail(credential_store_lock()));
  auto written = write_credential(user, value);
  // Also after a failed write: the next read shows what the vault really holds.
  invalidate_cached_credential(app, user);
  return written;
}

CommandOutput optional_text(const std::optional<std::string>& value) {
  return value ? util::Json(*value) : util::Json(nullptr);
}

const CommandOutput kNull = util::Json(nullptr);

// The key commands of one kind with a named id: the id goes through credential_target first.
struct NamedKind {
  std::string_view kind;
};

// Cache and vault both use the resulting name, so the ids "x" and " x " of one kind share a single
// entry.
util::Result<std::string> named_user(const CommandCall& call, NamedKind named) {
  return credential_target(named.kind, call.arg(0).get_ref<const std::string&>());
}

}  // namespace

std::optional<std::optional<std::string>> cached_credential(const fw::App& app, std::string_view user) {
  auto state = core::app_state_get(app);
  if (!state) return std::nullopt;
  // A cache that cannot be locked counts as empty.
  auto cache = state->credential_cache.lock();
  if (!cache) return std::nullopt;
  auto hit = (*cache)->find(std::string(user));
  if (hit == (*cache)->end()) return std::nullopt;
  // The two levels of optional differ: an empty outer one means "ask the vault", while a filled
  // outer one holding nothing means "known to be absent". Returning the entry fills the outer
  // level even when the entry itself is empty.
  return hit->second;
}

util::Result<std::optional<std::string>> read_credential_blocking(fw::App& app, std::string_view user) {
  auto store = RUVA_TRY(util::lock_or_fail(credential_store_lock()));
  auto value = RUVA_TRY(read_credential_migrating(user));
  // Reached only after a successful read, so an error is not remembered as an absence. The store
  // lock is still held, which keeps a write from landing between the read and this entry.
  cache_result(app, user, value);
  return value;
}

util::Result<void> set_api_key_blocking(fw::App& app, std::string_view value) {
  return write_blocking(app, kServiceKeyUser, value);
}

util::Result<void> set_named_api_key_blocking(fw::App& app, std::string_view user, std::string_view value) {
  return write_blocking(app, user, value);
}

util::Result<void> delete_named_api_key_blocking(fw::App& app, std::string_view user) {
  // A deletion takes the same path as a write, so it also clears the fallback member and drops the
  // cached entry.
  return write_blocking(app, user, kCredentialTombstone);
}

void invalidate_cached_credential(fw::App& app, std::string_view user) {
  auto state = core::app_state_get(app);
  if (!state) return;
  if (auto cache = state->credential_cache.lock()) (*cache)->erase(std::string(user));
}

void register_key_commands(core::CommandTable& table) {
  // A read answers a cached key in the command's task; only a miss goes to the blocking pool.
  table.define_quick(
      "get_api_key",
      [](CommandCall& call) -> std::optional<util::Result<CommandOutput>> {
        auto hit = cached_credential(call.app, kServiceKeyUser);
        // An empty answer from the quick step means a miss and hands the call to the second
        // function.
        if (!hit) return std::nullopt;
        return optional_text(*hit);
      },
      [](CommandCall& call) -> util::Result<CommandOutput> {
        return optional_text(RUVA_TRY(read_credential_blocking(call.app, kServiceKeyUser)));
      });
  table.define("set_api_key", [](CommandCall& call) -> util::Result<CommandOutput> {
    RUVA_TRY(set_api_key_blocking(call.app, call.arg(0).get_ref<const std::string&>()));
    return kNull;
  });
  // Each round defines three commands, for "provider" get_provider_api_key, set_provider_api_key
  // and delete_provider_api_key. The lambdas copy the loop variable because they outlive the
  // round; the text it views is a literal and stays valid.
  for (NamedKind named : {NamedKind{"provider"}, NamedKind{"search"}}) {
    std::string kind(named.kind);
    table.define_quick(
        "get_" + kind + "_api_key",
        [named](CommandCall& call) -> std::optional<util::Result<CommandOutput>> {
          auto user = named_user(call, named);
          // A bad id is answered here as an error, not as a miss, so it does not reach the
          // blocking pool.
          if (!user) return util::fail(std::move(user.error()));
          auto hit = cached_credential(call.app, *user);
          if (!hit) return std::nullopt;
          return optional_text(*hit);
        },
        [named](CommandCall& call) -> util::Result<CommandOutput> {
          // The name is worked out again because the quick step passes nothing on.
          auto user = RUVA_TRY(named_user(call, named));
          return optional_text(RUVA_TRY(read_credential_blocking(call.app, user)));
        });
    table.define("set_" + kind + "_api_key", [named](CommandCall& call) -> util::Result<CommandOutput> {
      auto user = RUVA_TRY(named_user(call, named));
      // An empty text is stored as the tombstone, so setting an empty key has the same effect as
      // deleting it.
      RUVA_TRY(set_named_api_key_blocking(call.app, user, call.arg(1).get_ref<const std::string&>()));
      return kNull;
    });
    table.define("delete_" + kind + "_api_key", [named](CommandCall& call) -> util::Result<CommandOutput> {
      auto user = RUVA_TRY(named_user(call, named));
      RUVA_TRY(delete_named_api_key_blocking(call.app, user));
      return kNull;
    });
  }
}

}  // namespace ruva::credentials
