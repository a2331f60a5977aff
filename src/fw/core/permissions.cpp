/*
 * Decides two things from configured lists: whether a window label may call a command, and whether
 * a URL may be fetched. Command checks look for one grant that matches both command and label. URL
 * checks first reduce the text to lower-case scheme, host and port, then compare those parts with
 * the allow and deny patterns, so patterns never see the raw text. The refusal functions only
 * build messages and decide nothing.
 */
#include "fw/core/permissions.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace ruva::fw {

bool label_matches(std::string_view pattern, std::string_view label) {
  // The star counts only as the last character: "chat-*" accepts "chat-7" and also "chat-" itself,
  // while a lone "*" leaves an empty prefix that accepts every label.
  if (!pattern.empty() && pattern.back() == '*') return label.starts_with(pattern.substr(0, pattern.size() - 1));
  return label == pattern;
}

bool PermissionTable::permits(std::string_view label, std::string_view command) const {
  return std::ranges::any_of(grants_, [&](const PermissionGrant& g) {
    return g.command == command && label_matches(g.window_pattern, label);
  });
}

std::string permission_refusal(std::string_view label, std::string_view command) {
  return std::string(command) + " not allowed for window " + std::string(label);
}

namespace {

// Kept in one normal form, so that pattern_matches can compare with plain equality.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;  // empty for the scheme's default port
};

std::string lower_url_part(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  return "";
}

// A deliberately narrow reading: http(s), a plain host, an optional numeric port. Credentials,
// backslashes, percent-escapes in the host, spaces and control characters are refused, because
// other URL readers (the HTTP client's among them) may see a different host in such text.
std::optional<UrlParts> parse_url(std::string_view url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f || c == '\\') return std::nullopt;
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  UrlParts parts;
  parts.scheme = lower_url_part(url.substr(0, sep));
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  auto rest = url.substr(sep + 3);
  // The authority ends at the first slash, question mark or hash, so an "@" or "%" later in the
  // path or query does not cause a refusal.
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos || authority.find('%') != std::string_view::npos)
    return std::nullopt;
  std::string_view host, port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay part of the host; the colons inside them must not be taken for the port
    // separator.
    host = authority.substr(0, close + 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  if (!port.empty()) {
    // The limit of five digits also keeps std::stoi within range, so it cannot throw here.
    if (port.size() > 5 || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    if (std::stoi(std::string(port)) > 65535) return std::nullopt;
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    if (port == default_port(parts.scheme)) port = {};
  }
  parts.host = lower_url_part(host);
  parts.port = std::string(port);
  return parts;
}

bool pattern_matches(std::string_view pattern, const UrlParts& url) {
  auto sep = pattern.find("://");
  if (sep == std::string_view::npos) return false;
  if (lower_url_part(pattern.substr(0, sep)) != url.scheme) return false;
  auto authority = pattern.substr(sep + 3);
  auto colon = authority.rfind(':');
  auto host = authority.substr(0, colon);
  if (host != "*" && lower_url_part(host) != url.host) return false;
  if (colon == std::string_view::npos) return url.port.empty();
  auto port = authority.substr(colon + 1);
  return port == "*" || port == url.port;
}

}  // namespace

bool FetchScope::allows(std::string_view url) const {
  auto parts = parse_url(url);
  if (!parts) return false;
  auto matches = [&](const std::string& p) { return pattern_matches(p, *parts); };
  // A deny match outweighs every allow match, and an empty allow list refuses all URLs.
  return std::ranges::any_of(allow_, matches) && std::ranges::none_of(deny_, matches);
}

std::string fetch_scope_refusal(std::string_view url) {
  // The text reaches the log: credentials, query and fragment may carry keys and stay out.
  auto shown = url.substr(0, url.find_first_of("?#"));
  if (auto sep = shown.find("://"); sep != std::string_view::npos) {
    auto authority_end = shown.find('/', sep + 3);
    auto at = shown.substr(0, authority_end).rfind('@');
    if (at != std::string_view::npos && at > sep)
      return "url not allowed on the configured scope: " + std::string(shown.substr(0, sep + 3)) +
             std::string(shown.substr(at + 1));
  }
  return "url not allowed on the configured scope: " + std::string(shown);
}

}  // namespace ruva::fw
