/*
 * Answers the page commands that read, store and remove the sign-in session, and tells the other
 * windows when it changes. Store work runs under credential_store_lock, and the store functions
 * called there take auth_session_lock inside it. A read carries the generation it saw before any
 * lock was taken, so a session changed in between gives an error and not another account's data.
 * Storing and removing emit the event only once the store call has succeeded, so a failed write
 * notifies nobody.
 */
#include "credentials/auth_session_commands.hpp"

#include <mutex>

#include "core/app_state.hpp"
#include "credentials/credential_store.hpp"
#include "credentials/service_client.hpp"
#include "util/utf.hpp"

namespace ruva::credentials {

namespace {

using core::CommandCall;
using core::CommandOutput;

constexpr std::string_view kSessionId = "session";

struct ReadHook {
  std::mutex mutex;
  std::function<void()> hook;
};

ReadHook& read_hook() {
  static ReadHook cell;
  return cell;
}

// The hook is copied under the mutex and run after its release, so a hook may itself call
// set_auth_session_read_hook without locking the same mutex twice.
void run_read_hook() {
  std::function<void()> hook;
  {
    std::lock_guard g(read_hook().mutex);
    hook = read_hook().hook;
  }
  if (hook) hook();
}

bool has_visible_text(std::string_view value) { return !util::trim_whitespace(value).empty(); }

util::Result<CommandOutput> get_auth_session(CommandCall&) {
  // Read before the store work: a session replaced or removed after this point fails the read.
  std::uint64_t expected = auth_session_generation().load();
  run_read_hook();
  auto stored = RUVA_TRY(read_auth_session_blocking(expected));
  if (!stored) return util::Json(nullptr);
  auto info = RUVA_TRY(auth_session_info(*stored));
  // A readable session that names no account answers null just as an absent one does; only text
  // that is not JSON ends in an error.
  if (!info) return util::Json(nullptr);
  util::Json out = util::Json::object();
  out["email"] = info->email;
  out["sub"] = info->sub ? util::Json(*info->sub) : util::Json(nullptr);
  return out;
}

util::Result<CommandOutput> set_auth_session(CommandCall& call) {
  const auto& value = call.arg(0).get_ref<const std::string&>();
  // An empty value is stored as the tombstone by write_credential, so the other windows must hear
  // false for it although this is the storing command.
  bool signed_in = has_visible_text(value);
  RUVA_TRY(set_auth_session_blocking(value));
  // The session is already stored at this point: an error from the emission does not mean that the
  // write was undone.
  RUVA_TRY(emit_auth_session_changed(call.app, call.label, signed_in));
  return util::Json(nullptr);
}

util::Result<CommandOutput> delete_auth_session(CommandCall& call) {
  // A parked account switch must not outlive the session it would replace; it is dropped first,
  // and the pending-switch lock is released before the credential locks are taken.
  if (auto state = core::app_state_get(call.app)) {
    // If this lock fails, the command ends with the session still stored and no window told.
    auto pending = RUVA_TRY(util::lock_or_fail(state->pending_account_switch));
    *pending = std::nullopt;
  }
  RUVA_TRY(delete_auth_session_blocking());
  RUVA_TRY(emit_auth_session_changed(call.app, call.label, false));
  return util::Json(nullptr);
}

}  // namespace

util::Result<std::optional<AuthSessionInfo>> auth_session_info(std::string_view stored) {
  // The stored text holds the refresh token: the parser's message never leaves here.
  auto stored_json = read_credential_json(stored);
  if (!stored_json) return util::fail(kSessionUnreadable);
  const auto& json = *stored_json;
  if (!json.is_object()) return std::nullopt;
  auto email = json.find("email");
  if (email == json.end() || !email->is_string()) return std::nullopt;
  auto trimmed = util::trim_whitespace(email->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  AuthSessionInfo info{std::string(trimmed), std::nullopt};
  // The sub is optional and a wrong type does not spoil the session: {"email":" a@b ","sub":7}
  // gives the email "a@b" and no sub, which get_auth_session answers as null.
  if (auto sub = json.find("sub"); sub != json.end() && sub->is_string()) info.sub = sub->get<std::string>();
  return info;
}

util::Result<std::optional<std::string>> read_auth_session_blocking(std::uint64_t expected_generation) {
  auto store = RUVA_TRY(util::lock_or_fail(credential_store_lock()));
  return read_auth_session_checked(expected_generation);
}

util::Result<void> set_auth_session_blocking(std::string_view value) {
  auto store = RUVA_TRY(util::lock_or_fail(credential_store_lock()));
  // The generation goes up inside this call, so a get_auth_session that loaded the old number and
  // is still waiting for the store lock will fail its check.
  return write_auth_credential(kSessionId, value);
}

util::Result<void> delete_auth_session_blocking() {
  auto store = RUVA_TRY(util::lock_or_fail(credential_store_lock()));
  return delete_auth_credential(kSessionId);
}

std::string auth_session_changed_payload(bool signed_in) { return signed_in ? "true" : "false"; }

util::Result<void> emit_to_others(const std::vector<std::string>& labels, std::string_view caller,
                                  const std::function<util::Result<void>(const std::string& label)>& emit) {
  // With the labels "a", "b", "c" and the caller "b", the event goes to "a" and then "c"; if "a"
  // fails, "c" is not told.
  for (const auto& label : labels)
    if (label != caller) RUVA_TRY(emit(label));
  return {};
}

util::Result<void> emit_auth_session_changed(fw::App& app, std::string_view caller, bool signed_in) {
  auto payload = auth_session_changed_payload(signed_in);
  // Capturing by reference is fine because emit_to_others calls the function before it returns and
  // does not keep it.
  return emit_to_others(app.window_labels(), caller, [&](const std::string& label) {
    return app.emit_to(label, kAuthSessionChangedEvent, payload);
  });
}

void register_auth_session_commands(core::CommandTable& table) {
  table.define("get_auth_session", get_auth_session);
  table.define("set_auth_session", set_auth_session);
  table.define("delete_auth_session", delete_auth_session);
}

void set_auth_session_read_hook(std::function<void()> hook) {
  std::lock_guard g(read_hook().mutex);
  read_hook().hook = std::move(hook);
}

}  // namespace ruva::credentials
