#pragma once
// One-time read permissions for files that reached the back-end through a native event (a drop,
// a picker, a capture): a page may read each released path once, within 60 s.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/read_ticket.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"

namespace ruva::fw {
class App;
}

namespace ruva::capture {

inline constexpr std::chrono::seconds kReadTicketLifetime{60};
inline constexpr const char* kTicketRegistryUnavailable = "Read-Ticket-Registry ist nicht verfügbar";
inline constexpr const char* kTicketNotCreated = "Read-Ticket konnte nicht erzeugt werden";
inline constexpr const char* kReadRefused =
    "Lesen verweigert: Pfad ist nicht durch ein natives Ereignis freigegeben (Ticket fehlt, abgelaufen oder "
    "bereits verbraucht).";

// Drops expired tickets, then issues 32 lowercase hex characters releasing each path once.
// `paths` are the names as the back-end opens them (util::path_to_utf8's text); the page gets
// and sends back their shown_paths. Nothing for an empty list, a poisoned registry or when no
// random bytes could be drawn.
std::optional<std::string> create_read_ticket(util::Guarded<core::ReadTicketRegistry>& registry,
                                              const std::vector<std::string>& paths);

// The ticket, or the text for a ticket that could not be made.
util::Result<std::string> read_ticket_or_error(std::optional<std::string> ticket);

// The well-formed texts of `paths`, in order: what a page is given.
std::vector<std::string> shown_paths(const std::vector<std::string>& paths);

// Drops expired tickets, then succeeds once per (ticket, shown path) while the ticket is
// unexpired and forgets that path. The answer is the name to open.
util::Result<std::string> consume_read_ticket(util::Guarded<core::ReadTicketRegistry>& registry,
                                              std::string_view ticket, std::string_view path);
util::Result<std::string> consume_read_ticket(const fw::App& app, std::string_view ticket, std::string_view path);

}  // namespace ruva::capture
