#include "sessions/command_frame.hpp"

#include "fw/core/app.hpp"
#include "sessions/persist.hpp"

namespace ruva::sessions {

std::string session_refusal_code(std::string_view refusal) {
  return refusal == kSessionDeleted ? kRefusalSessionDeleted : "";
}

util::Result<std::shared_ptr<SessionStore>> session_store_of(const fw::App& app) {
  auto store = app.state<SessionStore>();
  if (!store) return util::fail(fw::state_not_managed_error("SessionStore"));
  return store;
}

}  // namespace ruva::sessions
