/*
 * Trades the stored refresh token for a new access token and keeps a successful answer in one
 * process-wide cache. The command answers from the cache if it can; otherwise native_auth_refresh
 * reads the session, posts the token, and saves a replaced refresh token before it hands out the
 * access token. The cache lock is held for the whole command, so parallel callers queue and the
 * later ones can reuse the first answer. Session reads and writes are tied to the generation read
 * at the start, so a newer session is not overwritten.
 */
#include "credentials/token_refresh.hpp"

#include <fmt/format.h>

#include "credentials/absolute_url.hpp"
#include "credentials/auth_session_commands.hpp"
#include "credentials/base_url.hpp"
#include "credentials/credential_store.hpp"
#include "credentials/sign_in.hpp"
#include "system/diagnostics/diagnostics.hpp"
#include "util/clock.hpp"

namespace ruva::credentials {

namespace {

using core::CommandCall;
using core::CommandOutput;
namespace diagnostics = system::diagnostics;

constexpr std::string_view kRefreshSessionId = "session";

AuthRefreshResult not_ok(bool expired = false) { return AuthRefreshResult{false, std::nullopt, std::nullopt, expired}; }

// The path of an absolute URL, without query or fragment.
std::string url_path(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "/";
  auto rest = url.substr(scheme_end + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  auto path = rest.substr(slash);
  // Without a query or fragment the search gives npos and the whole path is kept; "/a/b?x=1" gives
  // "/a/b".
  return std::string(path.substr(0, path.find_first_of("?#")));
}

// Written when the head arrives or the request fails, before any body is read. Host and path
// only: the refresh URL carries no secret, but nothing more is needed.
void record_http_call(const std::string& url, std::chrono::steady_clock::time_point started,
                      std::optional<int> status) {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(util::clock().now() - started).count();
  // Clamped before the cast, because a negative difference would turn into a huge unsigned number.
  auto duration = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0));
  auto parsed = parse_absolute_url(url);
  diagnostics::fields::HttpCall call{
      "POST", parsed ? parsed->host : std::string(), url_path(url),
      status ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*status)) : std::nullopt, duration};
  diagnostics::diagnostics_event(diagnostics::DiagnosticCategory::Network, diagnostics::LogLevel::Debug, "auth.refresh",
                                 fmt::format("native auth refresh HTTP finished in {} ms (status: {})", duration,
                                             status ? std::to_string(*status) : std::string("error")),
                                 std::move(call));
}

// Unlike string_member in the sign-in code, this tells a missing member from an empty one.
std::optional<std::string> string_field(const util::Json& json, const char* name) {
  if (!json.is_object()) return std::nullopt;
  auto it = json.find(name);
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

util::Result<CommandOutput> auth_refresh(CommandCall& call) {
  bool force = call.arg(0).is_boolean() && call.arg(0).get<bool>();
  auto access = RUVA_TRY(service_access_of(call.app));
  // A refresh that failed inside the cache ends only itself: the next one takes the cache again,
  // without an answer that may have been half written.
  bool recovered = false;
  auto cache = refresh_cache().lock_recovering(recovered);
  if (recovered) *cache = std::nullopt;
  // Cleared up front, so that a forced refresh which then fails cannot leave the old token for the
  // next caller.
  if (force) *cache = std::nullopt;
  // Read with the cache held: a session change from here on fails the refresh.
  const std::uint64_t generation = auth_session_generation().load();
  auto now = util::clock().now();
  // The generation must match as well as the time: a token fetched for an earlier session may
  // belong to another account.
  if (!force && *cache && (*cache)->generation == generation && now < (*cache)->expires_at) {
    const auto& hit = **cache;
    // expires_at already lies kRefreshCacheMargin before the token's end, so a hit reports less
    // time than the token has. Fractions are cut off: 59.9 s reads as 59.
    auto left = std::chrono::duration_cast<std::chrono::seconds>(hit.expires_at - now).count();
    return AuthRefreshResult{hit.ok, hit.access_token, static_cast<std::uint64_t>(left), hit.expired}.to_json();
  }
  auto answer = RUVA_TRY(native_auth_refresh(*access, generation));
  if (answer.ok) {
    // Both optionals can be read unchecked, because the one place that returns ok as true fills
    // them. A lifetime shorter than the margin gives an entry that has already expired and is
    // never served.
    auto lifetime = std::chrono::seconds(*answer.expires_in);
    *cache = RefreshCache{util::clock().now() + lifetime - kRefreshCacheMargin,
                          generation,
                          *answer.expires_in,
                          *answer.access_token,
                          answer.ok,
                          answer.expired};
  } else {
    *cache = std::nullopt;
  }
  return answer.to_json();
}

}  // namespace

util::Json AuthRefreshResult::to_json() const {
  util::Json out = util::Json::object();
  out["ok"] = ok;
  out["accessToken"] = access_token ? util::Json(*access_token) : util::Json(nullptr);
  out["expiresIn"] = expires_in ? util::Json(*expires_in) : util::Json(nullptr);
  out["expired"] = expired;
  return out;
}

util::Guarded<std::optional<RefreshCache>>& refresh_cache() {
  static util::Guarded<std::optional<RefreshCache>> cache;
  return cache;
}

util::Result<AuthRefreshResult> native_auth_refresh(ServiceAccess& access, std::uint64_t expected_generation) {
  auto url = RUVA_TRY(validate_base_url(service_base_url(access.raw_base_url())));
  auto stored = RUVA_TRY(read_auth_session_blocking(expected_generation));
  RUVA_TRY(check_auth_generation(expected_generation));
  // Having no session is a normal answer, not an error, and expired stays false because nothing
  // has ended.
  if (!stored) return not_ok();
  auto stored_json = read_credential_json(*stored);
  if (!stored_json) return util::fail(kSessionUnreadable);
  const auto& session = *stored_json;
  auto refresh_token = string_field(session, "refresh_token").value_or("");
  if (refresh_token.empty()) return not_ok();

  auto started = util::clock().now();
  auto request =
      new_post_request(access, url, sorted_body(std::map<std::string, std::string>{{"refresh_token", refresh_token}}));
  auto answer = send_for_head(access, std::move(request));
  record_http_call(url, started, answer ? std::optional<int>(answer->status) : std::nullopt);
  // A transport failure says nothing about the refresh token, so the session is kept and a later
  // call can try again.
  if (!answer) return not_ok();
  // Only this status ends the stored session. A 500, for example, falls through to the range check
  // below and leaves the session in place.
  if (answer->status == 401) {
    RUVA_TRY(clear_auth_session_blocking(expected_generation));
    return not_ok(/*expired=*/true);
  }
  if (answer->status < 200 || answer->status > 299) {
    // The body is not going to be read, so the transfer is stopped here.
    answer->transfer->cancel();
    return not_ok();
  }
  auto text = read_whole_body(*answer->transfer);
  if (!text) return util::fail(kAnswerUnreadable + text.error());
  auto answer_json = read_credential_json(*text);
  if (!answer_json) return util::fail(kAnswerUnreadable + answer_json.error());
  const auto& json = *answer_json;
  auto access_token = string_field(json, "access_token");
  if (!access_token || access_token->empty()) return not_ok();
  auto lifetime_member = json.find("expires_in");
  auto expires_in = token_lifetime(lifetime_member == json.end() ? nullptr : &*lifetime_member);

  // The replacement is saved before the access token is returned, since the old refresh token may
  // no longer work. The entry is rewritten as a whole, so e-mail and subject are carried over from
  // the old session. Without a replacement the stored session stays as it is.
  if (auto rotated = string_field(json, "refresh_token")) {
    auto email = string_field(session, "email").value_or("");
    auto text_json = build_session_json(*rotated, email, string_field(session, "sub"));
    auto saved = RUVA_TRY(save_refreshed_session_blocking(text_json, expected_generation));
    if (!saved) return not_ok(/*expired=*/true);
  }
  // Catches a session change after the last check, such as a new sign-in while the body was being
  // read; the fresh token is then dropped.
  RUVA_TRY(check_auth_generation(expected_generation));
  return AuthRefreshResult{true, std::move(*access_token), expires_in, false};
}

util::Result<void> clear_auth_session_blocking(std::uint64_t expected_generation) {
  auto store = RUVA_TRY(util::lock_or_fail(credential_store_lock()));
  auto session_guard = RUVA_TRY(util::lock_or_fail(auth_session_lock()));
  RUVA_TRY(check_auth_generation(expected_generation));
  auto user = RUVA_TRY(credential_target("auth", kRefreshSessionId));
  RUVA_TRY(write_credential(user, kCredentialTombstone));
  // The new number also voids the cached token and any sign-in or parked switch that recorded the
  // old one.
  auth_session_generation().fetch_add(1);
  return {};
}

// True means saved, false means the session was ended instead, and a failure means neither was
// achieved. Both locks are held through the pauses, so no other session write that takes them can
// come in between attempts.
util::Result<bool> save_refreshed_session_blocking(std::string_view json, std::uint64_t expected_generation) {
  auto store = RUVA_TRY(util::lock_or_fail(credential_store_lock()));
  auto session_guard = RUVA_TRY(util::lock_or_fail(auth_session_lock()));
  RUVA_TRY(check_auth_generation(expected_generation));
  auto user = RUVA_TRY(credential_target("auth", kRefreshSessionId));
  std::string last_error;
  for (int attempt = 0; attempt < kRotationAttempts; ++attempt) {
    // Pauses only between attempts: none before the first and none after the last.
    if (attempt > 0) util::clock().sleep_for(kRotationRetryPause);
    auto written = write_credential(user, json);
    // The generation is left alone because this is still the same session; raising it would make
    // the caller's final check fail.
    if (written) return true;
    last_error = std::move(written).error();
  }
  // A session whose refresh token the service has already replaced is useless: end it.
  auto cleared = write_credential(user, kCredentialTombstone);
  if (!cleared) return util::fail(fmt::format("{}; logout failed: {}", last_error, cleared.error()));
  auth_session_generation().fetch_add(1);
  return false;
}

void register_token_refresh_commands(core::CommandTable& table) { table.define("auth_refresh", auth_refresh); }

}  // namespace ruva::credentials
