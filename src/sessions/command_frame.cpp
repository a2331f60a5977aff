#include "sessions/command_frame.hpp"

#include "fw/core/app.hpp"
#include "sessions/later_writes.hpp"
#include "sessions/persist.hpp"
#include "util/passing_failure.hpp"

namespace ruva::sessions {

std::string session_refusal_code(std::string_view refusal) {
  return refusal == kSessionDeleted ? kRefusalSessionDeleted : "";
}

util::Result<std::shared_ptr<SessionStore>> session_store_of(const fw::App& app) {
  auto store = app.state<SessionStore>();
  if (!store) return util::fail(fw::state_not_managed_error("SessionStore"));
  return store;
}

util::Result<util::Json> run_later_write(SessionCall& call, const std::function<util::Result<util::Json>()>& run) {
  auto later = call.app.state<LaterWrites>();
  if (!later) return run();
  later->sent(call.label);
  util::PassingFailureWatch watch;
  auto result = run();
  // The page sends again what failed for a reason that can pass; it gives up everything else.
  later->answered(call.label, !result && watch.seen() && session_refusal_code(result.error()).empty());
  return result;
}

}  // namespace ruva::sessions
