#pragma once
// The schema of the session database and its migration by `user_version`.
#include <cstdint>

#include "sessions/sqlite.hpp"
#include "util/result.hpp"

namespace ruva::sessions {

util::Result<std::int32_t> read_user_version(sqlite::Connection& conn);

// Brings the database to the current schema. Each step is one batch from "BEGIN;" to its
// version and "COMMIT;", so a failing step leaves the file at the version before it. A newer
// file is refused and left as it is.
util::Result<void> migrate_session_db(sqlite::Connection& conn);

}  // namespace ruva::sessions
