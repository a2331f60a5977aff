/*
 * Plays the sign-in service inside the test process, with three routes on an embedded server that
 * share one set of state under mutex_. A login files a grant under a fresh code and puts that code
 * into the mailbox; the test takes it out and the client under test redeems it at the exchange,
 * which removes the grant. Refreshes are independent of grants: the token sent is recorded but not
 * checked, and the configured mode alone picks the answer. Handlers run on server threads while
 * the test calls the setters, so both sides lock, and a handler that has to wait does so without
 * the lock.
 */
#include "support/auth_stub.hpp"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "util/base64.hpp"
#include "util/sha256.hpp"

namespace testing_support {

namespace {

using nlohmann::json;

std::string b64url(const std::string& text) {
  return ruva::util::base64url_encode_unpadded(std::vector<std::uint8_t>(text.begin(), text.end()));
}

Reply json_reply(int status, const json& body) {
  return Reply{.status = status, .body = body.dump(), .content_type = "application/json"};
}

}  // namespace

// The signature segment is a constant and is not computed from the payload, so the token only
// suits a client that reads the claims without verifying them.
std::string jwt_with_payload(const std::string& payload_json) {
  return b64url(R"({"alg":"HS256","typ":"JWT"})") + "." + b64url(payload_json) + ".c2lnbmF0dXJl";
}

// The handlers capture this. That holds because server_ is the last member: it is destroyed first,
// and its destructor joins the server thread while the mutex and maps still exist.
AuthStub::AuthStub() {
  server_.route("/v1/auth/login", [this](const SeenRequest& r) { return login(r); });
  server_.route("/v1/auth/exchange", [this](const SeenRequest& r) { return exchange(r); });
  server_.route("/v1/auth/refresh", [this](const SeenRequest& r) { return refresh(r); });
}

AuthStub::~AuthStub() {
  // Runs before server_ is torn down. Handlers parked on either gate would otherwise keep the
  // server's shutdown waiting until their 30 s bound ran out.
  released_.open();
  std::lock_guard g(mutex_);
  if (refresh_gate_) refresh_gate_->open();
}

void AuthStub::set_account(const std::string& email, Account account) {
  std::lock_guard g(mutex_);
  accounts_[email] = std::move(account);
}

int AuthStub::browser_login(const std::string& email, const std::string& state, const std::string& challenge) {
  httplib::Client client(server_.url(""));
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  // The server's certificate is self-signed, so the client has to be given that very file as its
  // trust root.
  if (server_.tls()) client.set_ca_cert_path(server_.ca_file().string());
#endif
  json body = {{"email", email}, {"state", state}, {"code_challenge", challenge}, {"code_challenge_method", "S256"}};
  auto res = client.Post("/v1/auth/login", body.dump(), "application/json");
  // 0 stands for no HTTP answer at all, such as a failed connection or TLS handshake.
  return res ? res->status : 0;
}

std::optional<std::string> AuthStub::take_mail(const std::string& email) {
  std::lock_guard g(mutex_);
  auto it = mailbox_.find(email);
  if (it == mailbox_.end()) return std::nullopt;
  // Copied before the erase, which destroys the stored string. A second call finds nothing until
  // the next login for this address.
  auto code = it->second;
  mailbox_.erase(it);
  return code;
}

std::vector<std::string> AuthStub::login_bodies() const {
  std::lock_guard g(mutex_);
  return login_bodies_;
}

void AuthStub::set_exchange_expires_in(std::optional<std::string> json_value) {
  std::lock_guard g(mutex_);
  // The text goes into the answer unquoted, so a test can send any JSON value or a malformed one:
  // 1800 gives a number, while a string must bring its own quotes.
  exchange_expires_in_ = std::move(json_value);
}

void AuthStub::override_next_exchange(Reply reply) {
  std::lock_guard g(mutex_);
  next_exchange_ = std::move(reply);
}

void AuthStub::set_refresh_mode(RefreshMode mode) {
  std::lock_guard g(mutex_);
  refresh_mode_ = mode;
}

void AuthStub::set_refresh_expires_in(int seconds) {
  std::lock_guard g(mutex_);
  refresh_expires_in_ = seconds;
}

std::vector<std::string> AuthStub::refresh_tokens_seen() const {
  std::lock_guard g(mutex_);
  return refresh_tokens_seen_;
}

int AuthStub::refresh_requests() const {
  std::lock_guard g(mutex_);
  return static_cast<int>(refresh_tokens_seen_.size());
}

void AuthStub::hold_refreshes(Gate gate) {
  std::lock_guard g(mutex_);
  // The copy shares its signal with the caller's gate, so opening that one releases the refreshes
  // held here.
  refresh_gate_ = gate;
}

std::string AuthStub::issue_refresh_token() {
  std::lock_guard g(mutex_);
  // The counter is shared with exchange() and refresh(), so a number handed out here does not come
  // up again there.
  return "rt-s3cr3t-" + std::to_string(++issued_);
}

Reply AuthStub::login(const SeenRequest& request) {
  // With exceptions off, malformed input gives a discarded value that is not an object. The next
  // check turns it into a 400, and it must come first because value() throws on anything but an
  // object.
  auto body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("email") || !body.contains("state") || !body.contains("code_challenge") ||
      body.value("code_challenge_method", "") != "S256")
    return json_reply(400, {{"error", "invalid_request"}});
  std::lock_guard g(mutex_);
  // Only bodies that passed the checks are recorded; a rejected login leaves no trace here.
  login_bodies_.push_back(request.body);
  // The number is one more than the grants still open, and substr takes a shorter state whole.
  // With no grant open and state "abcdefghij" the code is "code-1-abcdefgh".
  std::string code = "code-" + std::to_string(grants_.size() + 1) + "-" + body["state"].get<std::string>().substr(0, 8);
  grants_[code] = Grant{body["email"], body["state"], body["code_challenge"]};
  // A newer login replaces an unread code in the mailbox, but the earlier grant stays in grants_.
  mailbox_[body["email"]] = code;
  return json_reply(202, {{"sent", true}});
}

Reply AuthStub::exchange(const SeenRequest& request) {
  std::unique_lock g(mutex_);
  // Checked before the body is even parsed, so an overridden exchange spends no grant and the same
  // code can still be redeemed afterwards. Taking the reply also clears it.
  if (next_exchange_) return std::exchange(next_exchange_, std::nullopt).value();
  auto body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) return json_reply(400, {{"error", "invalid_request"}});
  auto grant = grants_.find(body.value("code", ""));
  if (grant == grants_.end()) return json_reply(400, {{"error", "invalid_grant"}});
  auto verifier = body.value("code_verifier", "");
  // This is the S256 rule of PKCE: the challenge sent at login must equal the unpadded base64url
  // form of the verifier's SHA-256.
  auto challenge = ruva::util::base64url_encode_unpadded(ruva::util::sha256_digest(verifier));
  // A mismatch returns before the erase, so a wrong verifier or state does not use up the code.
  if (challenge != grant->second.challenge || body.value("state", "") != grant->second.state)
    return json_reply(400, {{"error", "invalid_grant"}});
  // Copied out because the erase below invalidates the iterator.
  auto email = grant->second.email;
  grants_.erase(grant);  // one-time

  Account account{email, "sub-" + email};
  // A configured account replaces the default as a whole, so a member left unset there drops its
  // claim from the token.
  if (auto it = accounts_.find(email); it != accounts_.end()) account = it->second;
  json payload = json::object();
  if (account.email) payload["email"] = *account.email;
  if (account.sub) payload["sub"] = *account.sub;
  // Seconds since 1970, which is the start of the year 2100 in UTC, so the token does not expire
  // during a test.
  payload["exp"] = 4102444800;
  // Assembled as text rather than through the JSON type, because the "expires_in" text may be
  // something that type could not hold.
  std::string answer = R"({"access_token":")" + jwt_with_payload(payload.dump()) + R"(","refresh_token":"rt-s3cr3t-)" +
                       std::to_string(++issued_) + "\"";
  if (exchange_expires_in_) answer += R"(,"expires_in":)" + *exchange_expires_in_;
  answer += "}";
  return Reply{.status = 200, .body = answer, .content_type = "application/json"};
}

Reply AuthStub::refresh(const SeenRequest& request) {
  std::optional<Gate> gate;
  RefreshMode mode;
  int expires_in, n;
  {
    // Takes a snapshot of the settings and releases the lock before any wait, so the test can
    // still read refresh_requests() or change the mode while answers are held. The request is
    // counted before it waits.
    std::lock_guard g(mutex_);
    auto body = json::parse(request.body, nullptr, false);
    // An unreadable body is recorded as an empty token, which keeps the count equal to the number
    // of requests.
    refresh_tokens_seen_.push_back(body.is_object() ? body.value("refresh_token", "") : "");
    gate = refresh_gate_;
    mode = refresh_mode_;
    expires_in = refresh_expires_in_;
    n = ++issued_;
  }
  if (gate) gate->wait();
  // The number is appended to the signature segment, so each refresh gives a different access
  // token although the payload stays the same.
  json answer = {{"access_token", jwt_with_payload(R"({"sub":"refreshed"})") + std::to_string(n)},
                 {"expires_in", expires_in}};
  switch (mode) {
    case RefreshMode::Ok:
      break;
    case RefreshMode::Rotate:
      answer["refresh_token"] = "rt-s3cr3t-rotated";
      break;
    case RefreshMode::RotateToEmpty:
      answer["refresh_token"] = "";
      break;
    case RefreshMode::Unauthorized:
      return json_reply(401, {{"error", "invalid_token"}});
    case RefreshMode::ServerError:
      return json_reply(500, {{"error", "internal"}});
    case RefreshMode::NotJson:
      return Reply{.status = 200, .body = "<html>s3cr3t</html>", .content_type = "text/html"};
    case RefreshMode::NoAccessToken:
      answer.erase("access_token");
      break;
    case RefreshMode::HeadThenSilence: {
      // The stream runs after this function has returned, so it captures its own copy of the gate.
      // The JSON stops inside the object; once the gate opens or its wait times out, the chunked
      // body ends normally but does not parse.
      Gate released = released_;
      return Reply{.status = 200,
                   .content_type = "application/json",
                   .stream = [released](const std::function<bool(std::string_view)>& write) {
                     write(R"({"access_token":"at-s3cr3t-cut)");
                     released.wait();
                   }};
    }
    case RefreshMode::Stall:
      // Blocks this handler before any status line is sent; the 504 follows only when the stub
      // goes away or the wait times out.
      released_.wait();
      return json_reply(504, {{"error", "late"}});
  }
  return json_reply(200, answer);
}

}  // namespace testing_support
