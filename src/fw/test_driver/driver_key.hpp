#pragma once
// fw/test_driver: what the backends' test driver channels share: the key that admits a harness.
// The test driver channel obeys a listener only once it proved that it holds the key the
// environment gave the program: the program sends a fresh random challenge as its first line,
//   {"challenge":"<64 hex digits>"}
// and the listener answers with the HMAC-SHA256, under the key, of the label and the challenge,
//   {"answer":"<64 hex digits>"}
// Until then the program sends nothing else and obeys nothing; a wrong or missing answer ends
// the channel. Any local user can listen on a loopback port, so the variable that names the
// channel is no proof that the listener is the harness that started the program.
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ruva::fw {

inline constexpr const char* kTestDriverKeyVariable = "RUVA_TEST_DRIVER_KEY";

// The key from the environment, removed from it so that no child process inherits it; nothing
// when the variable is absent or is no key (64 hexadecimal digits).
std::optional<std::string> take_test_driver_key();

// The program's side of the handshake: one per connection.
class DriverChallenge {
 public:
  static util::Result<DriverChallenge> make(std::string key);

  // The first line the program sends, with its newline.
  std::string line() const;
  // Whether the listener's answer line (without its newline) proves the key; otherwise why not,
  // in words that never include the key or the expected answer.
  util::Result<void> check(std::string_view answer_line) const;

 private:
  DriverChallenge(std::string key, std::string nonce) : key_(std::move(key)), nonce_(std::move(nonce)) {}
  std::string key_;
  std::string nonce_;
};

// The listener's side: a new key to hand the program, and the answer line (with its newline)
// to the program's challenge line.
util::Result<std::string> new_test_driver_key();
util::Result<std::string> answer_driver_challenge(std::string_view key, std::string_view challenge_line);

// Writes the refusal to the program's log (standard error); `reason` never holds the key.
void log_driver_refusal(std::string_view reason);

}  // namespace ruva::fw
