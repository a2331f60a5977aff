#pragma once
#include <chrono>
#include <string>

namespace ruva::core {

// A sign-in started in the browser, waiting for its callback link.
struct PendingLogin {
  std::string verifier;
  std::chrono::steady_clock::time_point expires_at;
};

}  // namespace ruva::core
