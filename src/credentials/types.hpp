#pragma once
// Sign-in records kept in the shared application state while a login or account switch waits.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace credentials {

struct PendingLogin {
  std::string verifier;
  std::chrono::steady_clock::time_point expires_at;
};

struct PendingAccountSwitch {
  std::string access_token;
  std::string refresh_token;
  std::string email;
  std::optional<std::string> sub;
  std::chrono::steady_clock::time_point expires_at;
  std::uint64_t generation = 0;
  std::uint64_t expires_in = 0;
};

}  // namespace credentials
