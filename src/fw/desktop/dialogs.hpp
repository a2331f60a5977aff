#pragma once
// fw/desktop: the desktop's services as components: the open dialog, the tray icon and deep links.
// The "dialog" component: the platform's open dialog as a service with its own state. A modal
// dialog runs a nested event loop, so a second request can arrive while one is open; the
// service refuses it instead of stacking dialogs.
#include <atomic>

#include "fw/core/types.hpp"
#include "util/result.hpp"

namespace ruva::fw {

class App;
struct Component;

class Dialogs {
 public:
  explicit Dialogs(App& app) : app_(app) {}

  // Files or one folder; nothing when the user cancelled. Thread-safe: the dialog runs on the
  // event-loop thread and a caller elsewhere waits for the answer.
  util::Result<PickedPaths> pick(const PickOptions& options);

 private:
  App& app_;
  std::atomic<bool> open_{false};
};

// Registers the service as managed state: app.state<fw::Dialogs>().
Component dialog_component();

}  // namespace ruva::fw
