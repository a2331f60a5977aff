/*
 * Passes a request for the open dialog to the app and lets one request through at a time, with an
 * atomic flag that is set before the call and cleared after it.
 */
#include "fw/desktop/dialogs.hpp"

#include <memory>

#include "fw/core/app.hpp"

namespace ruva::fw {

util::Result<PickedPaths> Dialogs::pick(const PickOptions& options) {
  // Test and set are one step, so of two threads asking together only one gets past.
  if (open_.exchange(true)) return util::fail("a file dialog is already open");
  auto picked = app_.pick_paths(options);
  open_.store(false);
  return picked;
}

Component dialog_component() {
  return Component{"dialog", [](App& app) -> util::Result<void> {
                     if (!app.manage(std::make_shared<Dialogs>(app))) return util::fail("the dialog service is already registered");
                     return {};
                   }};
}

}  // namespace ruva::fw
