/*
 * Fetches the shared record registered with the framework app, either as a possibly null pointer
 * or with a panic on absence.
 */
#include "core/app_state.hpp"

#include "util/panic.hpp"

namespace ruva::core {

std::shared_ptr<AppState> app_state_get(const fw::App& app) { return app.state<AppState>(); }

std::shared_ptr<AppState> app_state_expect(const fw::App& app) {
  auto state = app.state<AppState>();
  if (!state) util::panic(kAppStateMissing);
  return state;
}

}  // namespace ruva::core
