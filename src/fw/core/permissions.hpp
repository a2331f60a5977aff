#pragma once
// Which window may call which framework command ("plugin:" + component + "|" + command), and
// which URLs the pages' HTTP fetch may reach. Both come from the application configuration.
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace ruva::fw {

struct PermissionGrant {
  std::string window_pattern;  // "main" exactly, or a prefix ending in "*" ("chat-*")
  std::string command;
};

class PermissionTable {
 public:
  PermissionTable() = default;
  explicit PermissionTable(std::vector<PermissionGrant> grants) : grants_(std::move(grants)) {}

  // Allowed when at least one grant of the command matches the label; a command without grants is refused.
  bool permits(std::string_view label, std::string_view command) const;
  const std::vector<PermissionGrant>& grants() const { return grants_; }

 private:
  std::vector<PermissionGrant> grants_;
};

bool label_matches(std::string_view pattern, std::string_view label);
std::string permission_refusal(std::string_view label, std::string_view command);

// URL patterns "scheme://host[:port]" where host and port may be "*"; without a port only the
// scheme's default port matches.
class FetchScope {
 public:
  FetchScope() = default;
  FetchScope(std::vector<std::string> allow, std::vector<std::string> deny)
      : allow_(std::move(allow)), deny_(std::move(deny)) {}

  // Matches at least one allow pattern and no deny pattern. Anything that does not parse as a
  // plain http(s) URL is refused.
  bool allows(std::string_view url) const;

 private:
  std::vector<std::string> allow_;
  std::vector<std::string> deny_;
};

// Names the URL without its credentials, query and fragment.
std::string fetch_scope_refusal(std::string_view url);

}  // namespace ruva::fw
