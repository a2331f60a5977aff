#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ruva::core {

// A sign-in into another account, held until the user confirms the switch.
struct PendingAccountSwitch {
  std::string access_token;
  std::string refresh_token;
  std::string email;
  std::optional<std::string> sub;
  std::chrono::steady_clock::time_point expires_at;
  std::uint64_t generation = 0;
  std::uint64_t expires_in = 0;
};

}  // namespace ruva::core
