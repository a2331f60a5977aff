#pragma once
// The Windows program's backend: the headless backend's event loop, windows and pages, with the
// desktop's real services in their Windows form: the tray icon and notifications in the
// taskbar's notification area, and the system's open dialog.
#include <functional>
#include <memory>

#include "fw/headless/headless_backend.hpp"

namespace ruva::fw::windows {

class NotificationArea;
class OpenDialog;

class DesktopBackend : public headless::HeadlessBackend {
 public:
  // As the headless backend's: `start_again` starts the program anew after a restart.
  explicit DesktopBackend(bool exit_on_termination_signals = false, std::function<void()> start_again = {});
  ~DesktopBackend() override;

  // For tests: the area's hidden window and its menus (fw/windows/notification_area.hpp).
  NotificationArea& notification_area() { return *notification_area_; }

 protected:
  util::Result<void> show_notification_impl(const Notification& notification) override;
  util::Result<PickedPaths> pick_paths_impl(const PickOptions& options) override;
  util::Result<void> create_tray_impl(const TrayConfig& tray, TrayItemHandler on_item,
                                      TrayIconHandler on_icon) override;

 private:
  std::unique_ptr<NotificationArea> notification_area_;
  std::unique_ptr<OpenDialog> open_dialog_;
};

}  // namespace ruva::fw::windows
