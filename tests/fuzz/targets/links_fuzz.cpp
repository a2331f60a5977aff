// Addresses that come from outside: URLs a page fetches (the fetch scope), deep links a later
// start hands over (their scheme), and the test driver's address. The first byte picks the part.
#include <string>
#include <vector>

#include "fuzz_target.hpp"
#include "fw/core/permissions.hpp"
#include "fw/desktop/deep_link.hpp"
#include "fw/headless/test_driver.hpp"

using namespace ruva;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

void fetch_scope(std::string_view url) {
  static const fw::FetchScope scope({"https://api.ruva.test", "http://localhost:*"}, {"http://localhost:9"});
  if (scope.allows(url)) {
    // Only the allowed origins, with nothing that another URL reader could take for a host.
    auto text = lower(url);
    bool api = text.starts_with("https://api.ruva.test");
    bool local = text.starts_with("http://localhost");
    FUZZ_CHECK(api || local);
    auto rest = std::string_view(text).substr(api ? 21 : 16);
    auto authority_end = rest.find_first_of("/?#");
    auto port = rest.substr(0, authority_end);
    if (api) FUZZ_CHECK(port.empty() || port.starts_with(':'));
    // "localhost:*" takes any port, the default one included.
    if (local) FUZZ_CHECK(port.empty() || port.starts_with(':'));
    if (!port.empty()) {
      port.remove_prefix(1);
      for (char c : port) FUZZ_CHECK(c >= '0' && c <= '9');
      if (api) FUZZ_CHECK(port.empty() || std::stoul(std::string(port)) == 443);
      if (local && !port.empty()) FUZZ_CHECK(std::stoul(std::string(port)) != 9);
    }
    for (unsigned char c : url) FUZZ_CHECK(c > 0x20 && c < 0x7f && c != '\\');
    FUZZ_CHECK(port.find_first_of("@%") == std::string_view::npos);
  }
  // The refusal reaches the log: never the query, the fragment or the credentials.
  auto refusal = fw::fetch_scope_refusal(url);
  std::string_view shown =
      std::string_view(refusal).substr(std::string_view("url not allowed on the configured scope: ").size());
  FUZZ_CHECK(shown.find_first_of("?#") == std::string_view::npos);
  if (auto sep = shown.find("://"); sep != std::string_view::npos) {
    auto authority = shown.substr(sep + 3);
    authority = authority.substr(0, authority.find('/'));
    FUZZ_CHECK(authority.find('@') == std::string_view::npos);
  }
}

void deep_link(std::string_view input) {
  auto url = std::string(input);
  auto scheme = fw::url_scheme(url);
  if (scheme) {
    FUZZ_CHECK(!scheme->empty());
    FUZZ_CHECK(lower(url.substr(0, scheme->size())) == *scheme);
    FUZZ_CHECK(url[scheme->size()] == ':');
  }
  fw::DeepLinks links({"RuvaDI"}, {"ruva-di", url});
  bool listed = links.is_listed(url);
  FUZZ_CHECK(listed == (scheme == "ruvadi"));
  FUZZ_CHECK(links.start_links() == (listed ? std::vector<std::string>{url} : std::vector<std::string>{}));
  std::vector<std::string> told;
  links.on_new_link([&](const std::string& payload) { told.push_back(payload); });
  FUZZ_CHECK(links.handle_cli_arguments({"ruva-di", url}) == listed);
  FUZZ_CHECK(told.size() == (listed ? 1u : 0u));
  FUZZ_CHECK(links.current() == (listed ? std::optional<std::string>(url) : std::nullopt));
  // Only a lone argument is a link.
  FUZZ_CHECK(!links.handle_cli_arguments({"ruva-di", url, url}));
}

void driver_address(std::string_view input) {
  auto port = fw::headless::parse_driver_address(input);
  if (!port) return;
  FUZZ_CHECK(*port > 0);
  FUZZ_CHECK(input == "tcp:127.0.0.1:" + std::to_string(*port) ||
             (input.starts_with("tcp:127.0.0.1:0") && std::stoul(std::string(input.substr(14))) == *port));
}

}  // namespace

FUZZ_TARGET {
  fuzz::pick_reader(data, size, {fetch_scope, deep_link, driver_address});
  return 0;
}
