#pragma once
// The "tray" component: the tray icon with its menu as a service with its own state. One icon
// per process; the menu's and the icon's handlers run on the event-loop thread.
#include <atomic>
#include <memory>

#include "fw/core/types.hpp"
#include "util/result.hpp"

namespace ruva::fw {

class App;
struct Component;

class Tray {
 public:
  explicit Tray(App& app) : app_(app) {}

  // Builds the icon; "no tray host" when the desktop has none. Thread-safe: the icon is built on
  // the event-loop thread and a caller elsewhere waits for it.
  util::Result<void> create(const TrayConfig& config, TrayItemHandler on_menu, TrayIconHandler on_icon);
  bool created() const { return created_.load(); }

 private:
  App& app_;
  std::atomic<bool> created_{false};
};

// Registers the service as managed state: app.state<fw::Tray>().
Component tray_component();
// The registered service, registered now when no component did.
std::shared_ptr<Tray> tray_service(App& app);

}  // namespace ruva::fw
