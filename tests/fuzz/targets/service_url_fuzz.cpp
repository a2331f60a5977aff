// Service addresses (the built-in base, addresses the service or settings name): the URL reader
// and the base address check that decides where refresh tokens may go.
#include <string>

#include "credentials/absolute_url.hpp"
#include "credentials/base_url.hpp"
#include "fuzz_target.hpp"
#include "util/utf.hpp"

using namespace ruva;
using namespace ruva::credentials;

namespace {

bool same(const AbsoluteUrl& a, const AbsoluteUrl& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
         a.has_query == b.has_query && a.has_fragment == b.has_fragment;
}

bool is_special(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

}  // namespace

FUZZ_TARGET {
  auto text = fuzz::text(data, size);
  auto url = parse_absolute_url(text);
  // Spaces and controls around the address, and tabs or line breaks inside it, change nothing.
  auto padded = parse_absolute_url(" \t" + std::string(text) + "\n ");
  FUZZ_CHECK(url.has_value() == padded.has_value());
  if (url) {
    FUZZ_CHECK(same(*url, *padded));
    FUZZ_CHECK(!url->scheme.empty());
    for (char c : url->scheme) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    if (is_special(url->scheme)) {
      FUZZ_CHECK(!url->host.empty());
      for (char c : url->host) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    }
    if (!url->host.empty() && url->host.front() == '[') FUZZ_CHECK(url->host.back() == ']');
  }

  auto refresh = validate_base_url(text);
  if (!refresh) return 0;
  // Only https, or http to the loopback host, without credentials, query or fragment; the refresh
  // address below it names the same place.
  FUZZ_CHECK(url.has_value() || parse_absolute_url(util::trim_whitespace(text)).has_value());
  auto base = parse_absolute_url(util::trim_whitespace(text));
  FUZZ_CHECK(base && (base->scheme == "https" || base->scheme == "http"));
  FUZZ_CHECK(base->username.empty() && base->password.empty() && !base->has_query && !base->has_fragment);
  if (base->scheme == "http")
    FUZZ_CHECK(base->host == "localhost" || base->host == "127.0.0.1" || base->host == "[::1]");
  FUZZ_CHECK(refresh->ends_with("/auth/refresh"));
  auto target = parse_absolute_url(*refresh);
  FUZZ_CHECK(target.has_value());
  FUZZ_CHECK(target->scheme == base->scheme && target->host == base->host);
  FUZZ_CHECK(target->username.empty() && target->password.empty() && !target->has_query && !target->has_fragment);
  return 0;
}
