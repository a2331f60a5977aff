/*
 * Runs the browser sign-in. The challenge call creates a verifier and a state, keeps them in
 * memory and in a stored twin, and the exchange call trades the one-time code plus that verifier
 * for tokens. The exchange stores the session at once or, if the subject differs from the stored
 * one, parks the tokens until a confirm or reject call. A generation number recorded at the start
 * of the exchange ties these steps together: the session is stored only while that number is still
 * current. Where locks nest, credential_store_lock comes first, before pending_logins or
 * auth_session_lock.
 */
#include "credentials/sign_in.hpp"

#include <algorithm>
#include <utility>

#include "credentials/auth_session_commands.hpp"
#include "credentials/base_url.hpp"
#include "credentials/credential_store.hpp"
#include "credentials/service_client.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"
#include "util/random.hpp"
#include "util/sha256.hpp"
#include "util/utf.hpp"

namespace ruva::credentials {

namespace {

using core::CommandCall;
using core::CommandOutput;

constexpr std::string_view kSignInSessionId = "session";
constexpr std::string_view kAuthPkceUser = "auth:pkce-";

bool is_url_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string pkce_id(std::string_view state) { return std::string(kPkcePrefix) + std::string(state); }

util::Json string_or_null(const std::optional<std::string>& text) {
  return text ? util::Json(*text) : util::Json(nullptr);
}

// Each result has the same six members, with null for a missing value, so the page can read a
// finished sign-in and a pending account switch alike.
util::Json session_result(bool ok, const std::optional<std::string>& access_token,
                          std::optional<std::uint64_t> expires_in, const std::string& email,
                          const std::optional<std::string>& sub, bool account_switch) {
  util::Json out = util::Json::object();
  out["ok"] = ok;
  out["accessToken"] = string_or_null(access_token);
  out["expiresIn"] = expires_in ? util::Json(*expires_in) : util::Json(nullptr);
  out["email"] = email;
  out["sub"] = string_or_null(sub);
  out["accountSwitch"] = account_switch;
  return out;
}

// A non-object, a missing member and a member of another type all read as empty text, so callers
// need one emptiness check.
std::string string_member(const util::Json& json, const char* name) {
  if (!json.is_object()) return {};
  auto it = json.find(name);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The stored session's subject, if it names one; every failure counts as none.
std::optional<std::string> stored_subject() {
  auto stored = read_current_auth_session_blocking();
  if (!stored || !*stored) return std::nullopt;
  auto json = read_credential_json(**stored);
  if (!json || !json->is_object()) return std::nullopt;
  auto sub = json->find("sub");
  if (sub == json->end() || !sub->is_string()) return std::nullopt;
  return sub->get<std::string>();
}

// ---- Commands ----

util::Result<CommandOutput> auth_login_challenge(CommandCall& call) {
  auto app_state = core::app_state_get(call.app);
  if (!app_state) return util::fail(core::kAppStateMissing);
  auto verifier = RUVA_TRY(random_url_token());
  auto state = RUVA_TRY(random_url_token());
  {
    // The block ends this lock before the store lock is taken below. take_pkce_entry_blocking
    // nests the two the other way round, so holding both here could deadlock.
    auto logins = RUVA_TRY(util::lock_or_fail(app_state->pending_logins));
    auto now = util::clock().now();
    // Expired entries go first, so a live login is evicted only when 16 unexpired ones remain. The
    // loop then stops at 15 and the new login makes 16.
    prune_expired_pkce_entries(*logins, now);
    // The map keeps no age order: whichever entry it yields first goes. An evicted login still
    // redeems through its stored twin.
    while (logins->size() >= kMaxPendingLogins) logins->erase(logins->begin());
    (*logins)[state] = core::PendingLogin{verifier, now + kPendingLoginLifetime};
  }
  auto challenge = pkce_challenge(verifier);
  auto now_ms = now_unix_ms();
  // The twin's deadline is in wall-clock milliseconds because a steady-clock time means nothing to
  // a later process. 900000 ms equals the 900 s of kPendingLoginLifetime, so the two must change
  // together.
  auto twin = stored_pkce_entry_json({verifier, now_ms + 900000});
  RUVA_TRY(store_pkce_entry_blocking(pkce_id(state), twin));
  delete_stale_pkce_twins_blocking(now_ms);
  util::Json out = util::Json::object();
  // Only the hash and the state go to the page. The verifier stays in the back-end until
  // take_pkce_entry_blocking hands it to the exchange.
  out["challenge"] = challenge;
  out["state"] = state;
  return out;
}

util::Result<CommandOutput> auth_exchange(CommandCall& call) {
  // Recorded first: a session stored or removed from here on makes the exchange fail.
  const std::uint64_t generation = auth_session_generation().load();
  const auto& code = call.arg(0).get_ref<const std::string&>();
  const auto& state = call.arg(1).get_ref<const std::string&>();
  // The state becomes part of a credential name, so its length and alphabet are checked before any
  // store access.
  if (!is_login_state(state)) return util::fail(kLoginStateUnknown);
  auto access = RUVA_TRY(service_access_of(call.app));
  auto app_state = core::app_state_get(call.app);

  auto verifier = RUVA_TRY(take_pkce_entry_blocking(app_state, state));
  // From here on the pending login is used up, whatever happens next.
  auto body =
      sorted_body({{"code", std::string(util::trim_whitespace(code))}, {"code_verifier", verifier}, {"state", state}});
  auto request = new_post_request(*access, service_base_url(access->raw_base_url()) + "/auth/exchange", body);
  auto answer = send_for_head(*access, std::move(request));
  if (!answer) return util::fail(kCodeNotRedeemed + answer.error());
  // The status is not examined: an answer without tokens fails below either way.
  auto text = read_whole_body(*answer->transfer);
  if (!text) return util::fail(kAnswerUnreadable + text.error());
  auto answer_json = read_credential_json(*text);
  if (!answer_json) return util::fail(kAnswerUnreadable + answer_json.error());
  const auto& json = *answer_json;

  auto access_token = string_member(json, "access_token");
  auto refresh_token = string_member(json, "refresh_token");
  // Both tokens are required: the refresh token is what gets stored, and the access token names
  // the account and goes to the page.
  if (!json.is_object() || access_token.empty() || refresh_token.empty()) return util::fail(kNoTokens);
  auto lifetime_member = json.find("expires_in");
  auto expires_in = token_lifetime(lifetime_member == json.end() ? nullptr : &*lifetime_member);
  // Read before anything is stored or parked, so a token without an identity leaves the existing
  // session as it was.
  auto claims = RUVA_TRY(jwt_identity_claims(access_token));

  auto current_sub = stored_subject();
  // A switch is recognised only when both subjects are known. If either is missing, the new login
  // is stored without asking.
  if (current_sub && claims.sub && *current_sub != *claims.sub) {
    // Another account: parked until the user confirms. The store lock is not taken here.
    auto session_guard = RUVA_TRY(util::lock_or_fail(auth_session_lock()));
    // store_auth_session_blocking raises the generation under this same lock, so it cannot slip in
    // between this check and the parking.
    if (auth_session_generation().load() != generation) return util::fail(kAccountChangedDuringLogin);
    if (app_state) {
      if (auto slot = util::lock_or_fail(app_state->pending_account_switch))
        **slot = core::PendingAccountSwitch{
            access_token, refresh_token, claims.email, claims.sub, util::clock().now() + kPendingSwitchLifetime,
            generation,   expires_in};
    }
    // This locks the slot again, which works because the guard above ended with its if statement.
    // The e-mail is empty if nothing could be parked.
    auto email = pending_switch_email(app_state).value_or("");
    // The tokens stay in the slot; the page learns just the e-mail it should ask about.
    return session_result(false, std::nullopt, std::nullopt, email, std::nullopt, true);
  }

  // The session is stored before the event goes out, so listeners that react by reading it find
  // the new one. A generation mismatch fails here, and the access token then never reaches the
  // page.
  RUVA_TRY(store_auth_session_blocking(build_session_json(refresh_token, claims.email, claims.sub), generation));
  RUVA_TRY(emit_auth_session_changed(call.app, call.label, true));
  return session_result(true, access_token, expires_in, claims.email, claims.sub, false);
}

util::Result<CommandOutput> auth_confirm_account_switch(CommandCall& call) {
  const std::uint64_t current = auth_session_generation().load();
  std::optional<core::PendingAccountSwitch> parked;
  if (auto app_state = core::app_state_get(call.app)) {
    // The switch is taken out of the slot before it is checked, so an attempt that fails a check
    // below has still used it up and the user must sign in again.
    if (auto slot = util::lock_or_fail(app_state->pending_account_switch)) parked = std::exchange(**slot, std::nullopt);
  }
  if (!parked) return util::fail(kNoPendingSwitch);
  // The session must be the one the switch was parked against. If it was parked at generation 4
  // and a refresh has since ended the session, the number is 5 and the switch is refused.
  if (parked->generation != current) return util::fail(kAccountChangedDuringLogin);
  if (util::clock().now() >= parked->expires_at) return util::fail(kSwitchExpired);
  RUVA_TRY(store_auth_session_blocking(build_session_json(parked->refresh_token, parked->email, parked->sub), current));
  RUVA_TRY(emit_auth_session_changed(call.app, call.label, true));
  return session_result(true, parked->access_token, parked->expires_in, parked->email, parked->sub, false);
}

// Succeeds even when nothing is parked or the slot cannot be locked. The stored session and its
// generation stay untouched, so the user remains on the old account.
util::Result<CommandOutput> auth_reject_account_switch(CommandCall& call) {
  if (auto app_state = core::app_state_get(call.app)) {
    if (auto slot = util::lock_or_fail(app_state->pending_account_switch)) **slot = std::nullopt;
  }
  return util::Json(nullptr);
}

}  // namespace

util::Result<std::string> random_url_token() {
  // 32 bytes are 256 bits, which at 6 bits per character need 43 characters. That is the shortest
  // length is_login_state accepts, so fewer bytes here would make every state fail the exchange.
  auto bytes = util::random_bytes(32);
  if (!bytes) return util::fail(bytes.error());
  return util::base64url_encode_unpadded(*bytes);
}

std::string pkce_challenge(std::string_view verifier) {
  return util::base64url_encode_unpadded(util::sha256_digest(verifier));
}

bool is_login_state(std::string_view state) {
  if (state.size() < 43 || state.size() > 128) return false;
  for (char c : state)
    if (!is_url_token_char(c)) return false;
  return true;
}

void prune_expired_pkce_entries(std::map<std::string, core::PendingLogin>& logins,
                                std::chrono::steady_clock::time_point now) {
  // An entry ends at its deadline, not after it: one that expires exactly at now is removed. The
  // stored twins use the same boundary.
  std::erase_if(logins, [&](const auto& entry) { return entry.second.expires_at <= now; });
}

std::string stored_pkce_entry_json(const StoredPkceEntry& entry) {
  util::Json out = util::Json::object();
  out["verifier"] = entry.verifier;
  out["expires_at_ms"] = entry.expires_at_ms;
  return util::to_json_text(out);
}

std::optional<StoredPkceEntry> parse_stored_pkce_entry(std::string_view text) {
  auto json = read_credential_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  auto verifier = json->find("verifier");
  auto expires = json->find("expires_at_ms");
  // A negative or fractional deadline, such as -1 or 1.5, is not an unsigned number and makes the
  // whole entry unreadable. delete_stale_pkce_twins_blocking then treats it as stale.
  if (verifier == json->end() || !verifier->is_string() || expires == json->end() || !expires->is_number_unsigned())
    return std::nullopt;
  return StoredPkceEntry{verifier->get<std::string>(), expires->get<std::uint64_t>()};
}

util::Result<void> store_pkce_entry_blocking(std::string_view id, std::string_view json) {
  auto store = RUVA_TRY(util::lock_or_fail(credential_store_lock()));
  return write_auth_credential(id, json);
}

util::Result<std::string> take_pkce_entry_blocking(const std::shared_ptr<core::AppState>& app_state,
                                                   std::string_view state) {
  // Held from the memory lookup to the tombstone, so two exchanges with the same state run one
  // after the other, and the second cannot read the twin before the first has voided it.
  auto store = RUVA_TRY(util::lock_or_fail(credential_store_lock()));
  if (!app_state) return util::fail(core::kAppStateMissing);
  std::optional<std::string> verifier;
  {
    auto logins = RUVA_TRY(util::lock_or_fail(app_state->pending_logins));
    prune_expired_pkce_entries(*logins, util::clock().now());
    if (auto it = logins->find(std::string(state)); it != logins->end()) {
      verifier = std::move(it->second.verifier);
      logins->erase(it);
    }
  }
  const auto id = pkce_id(state);
  const auto now = now_unix_ms();
  if (!verifier) {
    // Reached when memory no longer holds the login, for instance after a restart or an eviction.
    // A missing, unreadable or expired twin gives the same error as a state that never existed.
    auto stored = RUVA_TRY(read_auth_credential(id));
    auto entry = stored ? parse_stored_pkce_entry(*stored) : std::nullopt;
    if (!entry || entry->expires_at_ms <= now) return util::fail(kLoginStateUnknown);
    verifier = std::move(entry->verifier);
  }
  // The tombstone keeps the state from being redeemed twice even if the removal below fails;
  // the removal keeps the vault from growing by one entry per sign-in.
  RUVA_TRY(delete_auth_credential(id));
  // The result is dropped on purpose: the tombstone already blocks reuse, and a later cleanup
  // takes out what remains.
  if (auto user = credential_target("auth", id))
    if (auto entry = open_credential_entry(CREDENTIAL_SERVICE, *user)) (void)entry->remove();
  return std::move(*verifier);
}

void delete_stale_pkce_twins_blocking(std::uint64_t now_ms) {
  auto store = util::lock_or_fail(credential_store_lock());
  // Cleanup is a side task of a challenge that is already stored, so a failure here ends it
  // quietly instead of failing the sign-in.
  if (!store) return;
  auto listed = list_vault(kAuthPkceUser);
  if (!listed) return;
  const std::string suffix = "." + std::string(CREDENTIAL_SERVICE);
  for (const auto& credential : *listed) {
    // Only this service's twins: "auth:pkce-" + a state + "." + the service. The earlier
    // product's entries and anything else are never touched.
    std::string_view target = credential.target;
    // The suffix begins with a dot and the prefix contains none, so they cannot overlap in a
    // matching target. Both substr calls below therefore stay in range.
    if (!target.starts_with(kAuthPkceUser) || !target.ends_with(suffix)) continue;
    auto user = target.substr(0, target.size() - suffix.size());
    if (!is_login_state(user.substr(kAuthPkceUser.size()))) continue;
    bool stale = !credential.value || *credential.value == kCredentialTombstone;
    if (!stale) {
      auto entry = parse_stored_pkce_entry(*credential.value);
      stale = !entry || entry->expires_at_ms <= now_ms;
    }
    if (!stale) continue;
    if (auto entry = open_credential_entry(CREDENTIAL_SERVICE, user)) (void)entry->remove();
  }
}

util::Result<std::optional<std::string>> read_current_auth_session_blocking() {
  auto store = RUVA_TRY(util::lock_or_fail(credential_store_lock()));
  return read_auth_credential(kSignInSessionId);
}

util::Result<void> store_auth_session_blocking(std::string_view json, std::uint64_t expected_generation) {
  auto store = RUVA_TRY(util::lock_or_fail(credential_store_lock()));
  // The store lock comes before the session lock, as in clear_auth_session_blocking and
  // save_refreshed_session_blocking. Reversing them in one place could deadlock.
  auto session_guard = RUVA_TRY(util::lock_or_fail(auth_session_lock()));
  RUVA_TRY(check_auth_generation(expected_generation));
  auto user = RUVA_TRY(credential_target("auth", kSignInSessionId));
  RUVA_TRY(write_credential(user, json));
  // Raised only after a successful write and still under the lock. Of two callers that both expect
  // 4, the first makes it 5 and the second fails its check.
  auth_session_generation().fetch_add(1);
  return {};
}

util::Result<IdentityClaims> jwt_identity_claims(std::string_view access_token) {
  auto first_dot = access_token.find('.');
  if (first_dot == std::string_view::npos) return util::fail(kNoJwtPayload);
  auto rest = access_token.substr(first_dot + 1);
  // Without a second dot, find returns npos and substr keeps the whole rest, so "a.b" and "a.b.c"
  // both yield "b".
  auto payload = rest.substr(0, rest.find('.'));
  auto bytes = RUVA_TRY(util::base64url_decode_unpadded(payload));
  std::string text(bytes.begin(), bytes.end());
  auto json = RUVA_TRY(read_credential_json(text));
  IdentityClaims claims;
  if (json.is_object()) {
    claims.email = std::string(util::trim_whitespace(string_member(json, "email")));
    if (auto sub = json.find("sub"); sub != json.end() && sub->is_string()) claims.sub = sub->get<std::string>();
  }
  // Either claim is enough. With an e-mail alone, auth_exchange has no subject to compare and so
  // asks for no confirmation.
  if (claims.email.empty() && !claims.sub) return util::fail(kNoIdentity);
  return claims;
}

std::string build_session_json(std::string_view refresh_token, std::string_view email,
                               const std::optional<std::string>& sub) {
  util::Json out = util::Json::object();
  // The assignments are in alphabetical order because util::Json, unlike nlohmann::json, does not
  // sort members itself.
  if (!email.empty()) out["email"] = email;
  out["refresh_token"] = refresh_token;
  if (sub) out["sub"] = *sub;
  return util::to_json_text(out);
}

// For example, 30 becomes 60, 1800 stays, 7200 becomes 3600, and -5, 1800.5 or a missing member
// give 3600.
std::uint64_t token_lifetime(const util::Json* expires_in) {
  if (!expires_in || !expires_in->is_number_integer()) return 3600;
  // Unsigned values are handled first, since one above the signed 64-bit range would not survive
  // the conversion below.
  if (expires_in->is_number_unsigned()) return std::clamp<std::uint64_t>(expires_in->get<std::uint64_t>(), 60, 3600);
  auto value = expires_in->get<std::int64_t>();
  if (value < 0) return 3600;
  return std::clamp<std::uint64_t>(static_cast<std::uint64_t>(value), 60, 3600);
}

std::optional<std::string> pending_switch_email(const std::shared_ptr<core::AppState>& app_state) {
  if (!app_state) return std::nullopt;
  auto slot = util::lock_or_fail(app_state->pending_account_switch);
  // The failed lock is tested first, because *slot is the guard and **slot the optional behind it.
  // Expiry is not checked here; confirming does that.
  if (!slot || !**slot) return std::nullopt;
  return (**slot)->email;
}

void register_sign_in_commands(core::CommandTable& table) {
  table.define("auth_login_challenge", auth_login_challenge);
  table.define("auth_exchange", auth_exchange);
  table.define("auth_confirm_account_switch", auth_confirm_account_switch);
  table.define("auth_reject_account_switch", auth_reject_account_switch);
}

}  // namespace ruva::credentials
