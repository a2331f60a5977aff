/*
 * Wraps the app's tray call in a service that remembers whether the icon was built, and registers
 * that service either as a component or on first use.
 */
#include "fw/desktop/tray.hpp"

#include "fw/core/app.hpp"

namespace ruva::fw {

util::Result<void> Tray::create(const TrayConfig& config, TrayItemHandler on_menu, TrayIconHandler on_icon) {
  // A failure returns here, so created() turns true only after the app has built the icon.
  RUVA_TRY(app_.create_tray(config, std::move(on_menu), std::move(on_icon)));
  created_.store(true);
  return {};
}

Component tray_component() {
  return Component{"tray", [](App& app) -> util::Result<void> {
                     if (!app.manage(std::make_shared<Tray>(app))) return util::fail("the tray service is already registered");
                     return {};
                   }};
}

std::shared_ptr<Tray> tray_service(App& app) {
  app.manage(std::make_shared<Tray>(app));  // the first registration stays
  return app.state<Tray>();
}

}  // namespace ruva::fw
