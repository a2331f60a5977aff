// What the sign-in reads back: the stored twin of a pending login, the account inside an access
// token, the service's token answers and the login state a page returns.
#include <string>

#include "credentials/auth_session_commands.hpp"
#include "credentials/credential_store.hpp"
#include "credentials/service_client.hpp"
#include "credentials/sign_in.hpp"
#include "fuzz_target.hpp"
#include "util/json.hpp"
#include "util/utf.hpp"

using namespace ruva;
using namespace ruva::credentials;

namespace {

void stored_pkce_entry(std::string_view text) {
  auto entry = parse_stored_pkce_entry(text);
  if (!entry) return;
  // What we store reads back as the same entry, and storing that again gives the same text.
  auto printed = stored_pkce_entry_json(*entry);
  auto again = parse_stored_pkce_entry(printed);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->verifier == entry->verifier && again->expires_at_ms == entry->expires_at_ms);
  FUZZ_CHECK(stored_pkce_entry_json(*again) == printed);
}

void access_token(std::string_view text) {
  auto claims = jwt_identity_claims(text);
  if (!claims) {
    // The refusal never quotes the token.
    FUZZ_CHECK(text.size() < 8 || claims.error().find(text) == std::string::npos);
    return;
  }
  FUZZ_CHECK(!claims->email.empty() || claims->sub.has_value());
  FUZZ_CHECK(util::trim_whitespace(claims->email) == claims->email);
  // The stored session keeps exactly the account the token named.
  auto stored = util::parse_json(build_session_json("refresh", claims->email, claims->sub));
  FUZZ_CHECK(stored.has_value() && stored->is_object());
  FUZZ_CHECK(stored->at("refresh_token") == "refresh");
  FUZZ_CHECK(stored->contains("email") == !claims->email.empty());
  if (!claims->email.empty()) FUZZ_CHECK(stored->at("email") == claims->email);
  FUZZ_CHECK(stored->contains("sub") == claims->sub.has_value());
  if (claims->sub) FUZZ_CHECK(stored->at("sub") == *claims->sub);
}

void token_answer(std::string_view text) {
  // As the exchange and the refresh read the service's answer.
  auto answer = read_credential_json(text);
  if (!answer) {
    FUZZ_CHECK(answer.error().starts_with("invalid JSON"));
    FUZZ_CHECK(answer.error().size() < 80);  // the reason and a byte position, never the answer's bytes
    return;
  }
  const auto& json = *answer;
  if (!json.is_object()) return;
  auto member = json.find("expires_in");
  const util::Json* expires_in = member == json.end() ? nullptr : &*member;
  auto lifetime = token_lifetime(expires_in);
  FUZZ_CHECK(lifetime >= 60 && lifetime <= 3600);
  if (expires_in && expires_in->is_number_unsigned() && expires_in->get<std::uint64_t>() >= 60 &&
      expires_in->get<std::uint64_t>() <= 3600)
    FUZZ_CHECK(lifetime == expires_in->get<std::uint64_t>());
}

void login_state(std::string_view text) {
  if (is_login_state(text)) FUZZ_CHECK(text.size() >= 43 && text.size() <= 128);
  // A challenge is always a well-formed token itself: 43 characters of the URL alphabet.
  auto challenge = pkce_challenge(text);
  FUZZ_CHECK(challenge.size() == 43);
  FUZZ_CHECK(is_login_state(challenge));
}

void stored_session(std::string_view text) {
  auto info = auth_session_info(text);
  if (!info) {
    FUZZ_CHECK(info.error() == kSessionUnreadable);  // never the parser's message, which quotes the token
    return;
  }
  if (!*info) return;
  FUZZ_CHECK(!(*info)->email.empty() && util::trim_whitespace((*info)->email) == (*info)->email);
  // The session as we store it names the same account again.
  auto again = auth_session_info(build_session_json("refresh", (*info)->email, (*info)->sub));
  FUZZ_CHECK(again && *again);
  FUZZ_CHECK((*again)->email == (*info)->email && (*again)->sub == (*info)->sub);
}

}  // namespace

FUZZ_TARGET {
  fuzz::pick_reader(data, size, {stored_pkce_entry, access_token, token_answer, login_state, stored_session});
  return 0;
}
