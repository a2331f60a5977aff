/*
 * Implements both sides of the test driver's handshake. The program takes the key from its
 * environment, makes a challenge with a fresh nonce and checks the listener's answer against a
 * proof it computes itself; the listener's side parses the challenge line and computes the same
 * proof. Both sides share the proof function and the strict one-field parser, so a change to the
 * label or to the shape of a line must reach both programs at once.
 */
#include "fw/test_driver/driver_key.hpp"

#include <cstdio>
#include <cstdlib>

#include "util/json.hpp"
#include "util/random.hpp"
#include "util/sha256.hpp"

namespace ruva::fw {

namespace {

constexpr std::size_t kKeyBytes = 32;
// Binds a proof to this channel and its version, so it answers nothing else the key may sign.
constexpr std::string_view kProofLabel = "ruva test driver v1\n";

// Capital digits are refused: the key is used as text, so the same digits in another case would be
// another key.
bool is_hex_key(std::string_view text) {
  if (text.size() != 2 * kKeyBytes) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string proof(std::string_view key, std::string_view nonce) {
  // The HMAC key is the 64-character hex text itself, not the 32 bytes it spells.
  return util::to_hex(util::hmac_sha256(key, std::string(kProofLabel).append(nonce)));
}

// The one text field of a handshake line, when the line is exactly {"<name>": "<text>"}.
std::optional<std::string> field(std::string_view line, const char* name) {
  auto value = util::parse_json(line);
  if (!value || !value->is_object() || value->size() != 1 || !value->contains(name) || !(*value)[name].is_string())
    return std::nullopt;
  return (*value)[name].get<std::string>();
}

}  // namespace

std::optional<std::string> take_test_driver_key() {
  const char* value = std::getenv(kTestDriverKeyVariable);
  std::optional<std::string> key;
  // Copied before the variable is removed, since the pointer from getenv may not outlive that.
  if (value && is_hex_key(value)) key = value;
#ifdef _WIN32
  _putenv((std::string(kTestDriverKeyVariable) + "=").c_str());
#else
  unsetenv(kTestDriverKeyVariable);
#endif
  return key;
}

util::Result<DriverChallenge> DriverChallenge::make(std::string key) {
  auto nonce = util::random_hex(kKeyBytes);
  if (!nonce) return util::fail("no random challenge: " + nonce.error());
  return DriverChallenge(std::move(key), std::move(*nonce));
}

std::string DriverChallenge::line() const { return util::to_json_text(util::Json{{"challenge", nonce_}}) + "\n"; }

util::Result<void> DriverChallenge::check(std::string_view answer_line) const {
  auto answer = field(answer_line, "answer");
  if (!answer) return util::fail("its first line is not an answer to the challenge");
  // Compared in constant time, so the duration does not tell how many leading digits match.
  if (!util::equal_in_constant_time(*answer, proof(key_, nonce_))) return util::fail("its answer does not prove the key");
  return {};
}

util::Result<std::string> new_test_driver_key() { return util::random_hex(kKeyBytes); }

util::Result<std::string> answer_driver_challenge(std::string_view key, std::string_view challenge_line) {
  if (challenge_line.ends_with('\n')) challenge_line.remove_suffix(1);
  auto nonce = field(challenge_line, "challenge");
  if (!nonce || !is_hex_key(*nonce)) return util::fail("the program's first line is not a challenge");
  return util::to_json_text(util::Json{{"answer", proof(key, *nonce)}}) + "\n";
}

void log_driver_refusal(std::string_view reason) {
  std::fprintf(stderr, "test driver: refused: %.*s\n", static_cast<int>(reason.size()), reason.data());
  std::fflush(stderr);
}

}  // namespace ruva::fw
