#include "capture/read_tickets.hpp"

#include <iterator>

#include "core/app_state.hpp"
#include "util/clock.hpp"
#include "util/random.hpp"

namespace ruva::capture {

namespace {
void drop_expired(core::ReadTicketRegistry& registry, util::Clock::Instant now) {
  std::erase_if(registry, [&](const auto& entry) { return entry.second.expiry <= now; });
}
}  // namespace

std::optional<std::string> create_read_ticket(util::Guarded<core::ReadTicketRegistry>& registry,
                                              const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  auto guard = registry.lock();
  if (!guard) return std::nullopt;
  auto now = util::clock().now();
  drop_expired(**guard, now);
  auto ticket = util::random_hex(16);
  if (!ticket) return std::nullopt;
  (**guard)[*ticket] = core::ReadTicket{{paths.begin(), paths.end()}, now + kReadTicketLifetime};
  return *ticket;
}

util::Result<void> consume_read_ticket(util::Guarded<core::ReadTicketRegistry>& registry, std::string_view ticket,
                                       std::string_view path) {
  auto guard = registry.lock();
  if (!guard) return util::fail(kTicketRegistryUnavailable);
  auto& tickets = **guard;
  auto it = tickets.find(std::string(ticket));
  if (it == tickets.end()) return util::fail(kReadRefused);
  if (it->second.expiry <= util::clock().now()) {
    tickets.erase(it);
    return util::fail(kReadRefused);
  }
  if (it->second.paths.erase(std::string(path)) == 0) return util::fail(kReadRefused);
  if (it->second.paths.empty()) tickets.erase(it);
  return {};
}

util::Result<void> consume_read_ticket(const fw::App& app, std::string_view ticket, std::string_view path) {
  auto state = core::app_state_get(app);
  if (!state) return util::fail(kTicketRegistryUnavailable);
  return consume_read_ticket(state->read_tickets, ticket, path);
}

}  // namespace ruva::capture
