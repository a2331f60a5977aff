#pragma once
#include <chrono>
#include <map>
#include <set>
#include <string>

namespace ruva::core {

// The paths one ticket releases for a single read each, until it expires.
struct ReadTicket {
  std::set<std::string> paths;
  std::chrono::steady_clock::time_point expiry;
};
// One-time read permissions for files, by ticket.
using ReadTicketRegistry = std::map<std::string, ReadTicket>;

}  // namespace ruva::core
