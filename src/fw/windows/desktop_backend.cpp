/*
 * Serves notifications, path picking and the tray by handing each call to one of two owned helpers
 * and returning its result unchanged.
 */
#include "fw/windows/desktop_backend.hpp"

#include <utility>

#include "fw/windows/notification_area.hpp"
#include "fw/windows/open_dialog.hpp"

namespace ruva::fw::windows {

// The callback is only stored here: the area's thread starts with the first balloon or tray, and
// its handlers come back through post().
DesktopBackend::DesktopBackend(bool exit_on_termination_signals, std::function<void()> start_again)
    : HeadlessBackend(exit_on_termination_signals, std::move(start_again)),
      notification_area_(
          std::make_unique<NotificationArea>([this](std::function<void()> task) { post(std::move(task)); })),
      open_dialog_(std::make_unique<OpenDialog>()) {}

// The area goes before the headless backend's queue, to which its thread may post until it ends.
DesktopBackend::~DesktopBackend() = default;

// Waits for the area's thread; a balloon still showing is replaced and its click handler released
// without running.
util::Result<void> DesktopBackend::show_notification_impl(const Notification& notification) {
  return notification_area_->show_balloon(notification);
}

util::Result<PickedPaths> DesktopBackend::pick_paths_impl(const PickOptions& options) {
  return open_dialog_->pick(options);
}

// When the shell refuses a later call, the earlier tray's items and handlers stay in force.
util::Result<void> DesktopBackend::create_tray_impl(const TrayConfig& tray, TrayItemHandler on_item,
                                                    TrayIconHandler on_icon) {
  return notification_area_->set_tray(tray, std::move(on_item), std::move(on_icon));
}

}  // namespace ruva::fw::windows
