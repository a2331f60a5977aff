/*
 * Issues random tickets that release a list of paths, and uses up one path per successful read.
 * The registry is shared and locked for the length of a call; issuing and consuming both sweep out
 * expired tickets first, so no timer is needed here. The caller of a consume names a path by its
 * shown text and gets back the stored name to open.
 */
#include "capture/read_tickets.hpp"

#include <algorithm>
#include <iterator>

#include "core/app_state.hpp"
#include "util/clock.hpp"
#include "util/random.hpp"
#include "util/wtf8.hpp"

namespace ruva::capture {

namespace {
// The expiry instant itself counts as expired: a ticket issued at 10 s is gone at 70 s.
void drop_expired(core::ReadTicketRegistry& registry, util::Clock::Instant now) {
  std::erase_if(registry, [&](const auto& entry) { return entry.second.expiry <= now; });
}
}  // namespace

std::optional<std::string> create_read_ticket(util::Guarded<core::ReadTicketRegistry>& registry,
                                              const std::vector<std::string>& paths) {
  auto guard = registry.lock();
  if (!guard) return std::nullopt;
  drop_expired(**guard, util::clock().now());
  // Checked after the sweep, so even an empty request clears expired tickets.
  if (paths.empty()) return std::nullopt;
  auto ticket = util::random_hex(16);
  if (!ticket) return std::nullopt;
  auto issued = util::clock().now();
  (**guard)[*ticket] = core::ReadTicket{{paths.begin(), paths.end()}, issued + kReadTicketLifetime};
  return *ticket;
}

std::vector<std::string> shown_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> shown;
  shown.reserve(paths.size());
  for (const auto& path : paths) shown.push_back(util::path_text_shown(path));
  return shown;
}

util::Result<std::string> read_ticket_or_error(std::optional<std::string> ticket) {
  if (!ticket) return util::fail(kTicketNotCreated);
  return std::move(*ticket);
}

util::Result<std::string> consume_read_ticket(util::Guarded<core::ReadTicketRegistry>& registry,
                                              std::string_view ticket, std::string_view path) {
  auto guard = registry.lock();
  if (!guard) return util::fail(kTicketRegistryUnavailable);
  auto& tickets = **guard;
  drop_expired(tickets, util::clock().now());
  auto it = tickets.find(std::string(ticket));
  // Unknown, expired and used-up tickets get the same text as a path that does not match, so the
  // caller cannot tell them apart.
  if (it == tickets.end()) return util::fail(kReadRefused);
  // The ticket keeps the names themselves; the page names one by its shown text. Two names shown
  // alike (their lone surrogates differ) are released one after the other.
  auto& paths = it->second.paths;
  auto released = std::find_if(paths.begin(), paths.end(), [&](const std::string& name) {
    return util::path_text_shown(name) == path;
  });
  // A wrong path uses nothing up; the ticket keeps its remaining paths.
  if (released == paths.end()) return util::fail(kReadRefused);
  // Copied before the erase, which invalidates the iterator.
  std::string name = *released;
  paths.erase(released);
  // A ticket for two paths survives the first read and goes with the second.
  if (paths.empty()) tickets.erase(it);
  return name;
}

util::Result<std::string> consume_read_ticket(const fw::App& app, std::string_view ticket, std::string_view path) {
  auto state = core::app_state_get(app);
  if (!state) return util::fail(kTicketRegistryUnavailable);
  return consume_read_ticket(state->read_tickets, ticket, path);
}

}  // namespace ruva::capture
