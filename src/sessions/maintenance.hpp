#pragma once
// Background maintenance: retention, orphaned attachments, compaction and one record. Each step
// holds the database lock for itself only; a failure ends the run, and what an earlier step
// committed stays.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sessions/session_db.hpp"
#include "util/result.hpp"

namespace ruva::fw {
class App;
}

namespace ruva::sessions {

// `open_ids` as passed, then every session a window holds that the list lacks. A missing
// AppState or a broken lock adds nothing.
std::vector<std::string> protected_session_ids(const fw::App& app, std::vector<std::string> open_ids);

// now - min(days, i64 max) x 86,400, the product saturating at the i64 maximum.
std::int64_t retention_cutoff(std::int64_t now, std::uint64_t days);

// The whole run; answers whether retention removed a session.
util::Result<bool> run_background_maintenance(SessionStore& store, std::optional<std::uint64_t> retention_days,
                                              const std::vector<std::string>& protected_ids);

}  // namespace ruva::sessions
