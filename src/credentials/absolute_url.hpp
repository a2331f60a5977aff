#pragma once
// A narrow reader of absolute URLs after the WHATWG URL standard: only what the service address
// check needs. It accepts and refuses what the standard's parser does for the special schemes
// (also "https:host" without slashes, percent-encoded and numeric IPv4 hosts such as "127.1",
// bracketed IPv6, user info, an empty query or fragment), with one simplification: a host with
// characters outside ASCII is kept as written (lower-cased ASCII) instead of being mapped by
// IDNA, so it never equals an ASCII name such as "localhost".
#include <optional>
#include <string>
#include <string_view>

namespace ruva::credentials {

struct AbsoluteUrl {
  std::string scheme;  // lower-case
  std::string username;
  std::string password;
  std::string host;           // serialised: a lower-case domain, dotted IPv4, or "[" IPv6 "]"; may be empty
  bool has_query = false;     // also for a lone "?"
  bool has_fragment = false;  // also for a lone "#"
};

// The text as the URL reader takes it: without leading or trailing C0 controls and spaces, and
// without tabs and line breaks anywhere.
std::string url_reader_text(std::string_view input);

// Nothing when `input` is not an absolute URL (the standard's parser fails without a base).
std::optional<AbsoluteUrl> parse_absolute_url(std::string_view input);

}  // namespace ruva::credentials
