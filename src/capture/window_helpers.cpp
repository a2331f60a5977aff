/*
 * Turns a window label into a Destroy action and passes back the dispatcher's result.
 */
#include "capture/window_helpers.hpp"

#include "core/window_actions.hpp"

namespace ruva::capture {

util::Result<void> queue_destroy_window(const fw::App& app, const std::string& label) {
  return core::dispatch_window_action(app, core::window_action::Destroy{label});
}

}  // namespace ruva::capture
