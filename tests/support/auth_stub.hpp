#pragma once
// The sign-in service as the back-end sees it, on a loopback HTTPS server below "/v1":
// - POST /v1/auth/login records {email, state, code_challenge, code_challenge_method} and puts a
//   one-time code into the account's mailbox;
// - POST /v1/auth/exchange redeems the code once when SHA-256 of code_verifier matches the
//   challenge, answering a JWT-shaped access token with the account's "email" and/or "sub";
// - POST /v1/auth/refresh answers by the mode the test sets.
// Tokens carry the test secret mark, so a leak into an error text or the log is found.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/https_server.hpp"

namespace testing_support {

// The access token "header.payload.signature" with `payload` as its JSON payload.
std::string jwt_with_payload(const std::string& payload_json);

class AuthStub {
 public:
  enum class RefreshMode {
    Ok,               // a new access token
    Rotate,           // and the refresh token "rt-s3cr3t-rotated"
    RotateToEmpty,    // and "refresh_token": ""
    Unauthorized,     // 401
    ServerError,      // 500
    NotJson,          // 200 with an HTML page
    NoAccessToken,    // 200 without "access_token"
    HeadThenSilence,  // 200, part of the body, then nothing until the stub goes away
    Stall,            // no head until the stub goes away
  };

  struct Account {
    std::optional<std::string> email;  // as the token carries it (untrimmed)
    std::optional<std::string> sub;
  };

  AuthStub();
  ~AuthStub();

  std::string base_url() const { return server_.url("/v1"); }
  const std::filesystem::path& ca_file() const { return server_.ca_file(); }
  HttpsServer& server() { return server_; }

  // The account an e-mail address signs in as (by default: that address, sub "sub-" + address).
  void set_account(const std::string& email, Account account);
  // The browser's part: POST /v1/auth/login; answers the status.
  int browser_login(const std::string& email, const std::string& state, const std::string& challenge);
  // The code in the account's mailbox, or nothing; reading takes it out.
  std::optional<std::string> take_mail(const std::string& email);
  // What /auth/login recorded, in order.
  std::vector<std::string> login_bodies() const;

  // The next exchanges answer this "expires_in" member (nothing: the member is left out).
  void set_exchange_expires_in(std::optional<std::string> json_value);
  // The next exchange answers this instead of redeeming anything.
  void override_next_exchange(Reply reply);

  void set_refresh_mode(RefreshMode mode);
  void set_refresh_expires_in(int seconds);
  // The refresh tokens the service was sent, in order.
  std::vector<std::string> refresh_tokens_seen() const;
  int refresh_requests() const;
  // Holds every refresh answer until opened (for concurrent callers).
  void hold_refreshes(Gate gate);

  // A fresh refresh token (well inside the credential bound).
  std::string issue_refresh_token();

 private:
  Reply login(const SeenRequest& request);
  Reply exchange(const SeenRequest& request);
  Reply refresh(const SeenRequest& request);

  struct Grant {
    std::string email, state, challenge;
  };

  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::string> mailbox_;  // e-mail → code
  std::map<std::string, Grant> grants_;         // code → grant
  std::vector<std::string> login_bodies_;
  std::optional<std::string> exchange_expires_in_ = "1800";
  std::optional<Reply> next_exchange_;
  RefreshMode refresh_mode_ = RefreshMode::Ok;
  int refresh_expires_in_ = 900;
  std::vector<std::string> refresh_tokens_seen_;
  std::optional<Gate> refresh_gate_;
  Gate released_;  // opened when the stub goes away: ends stalled answers
  int issued_ = 0;
  HttpsServer server_;
};

}  // namespace testing_support
