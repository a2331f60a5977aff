#pragma once
// The headless backend with what tests script on top: a simulated desktop (monitors, cursor, the
// answer of the next open dialogs, the notifications shown, a tray host), the user's clicks, and
// failures or changes planned for the next window operations.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fw/headless/headless_backend.hpp"

namespace testing_support {

class ScriptedBackend : public ruva::fw::headless::HeadlessBackend {
 public:
  ScriptedBackend();

  // Any thread.
  void set_monitors(std::vector<ruva::fw::Monitor> monitors);
  void set_cursor(std::optional<ruva::fw::Point> cursor);
  void set_pick_answer(ruva::util::Result<ruva::fw::PickedPaths> answer);
  // The local files on the clipboard, as a web view's paste would find them.
  void set_clipboard_files(ruva::util::Result<std::vector<std::string>> files);
  // Runs once while the next dialog is open (the user's time with it), on the loop thread.
  void while_picking(std::function<void()> during);
  // Every notification shown, in order; a dropped one keeps its texts but no longer its handler.
  std::vector<ruva::fw::Notification> notifications() const;
  // The user clicks notification `index`: its handler runs on the calling thread (the platform's
  // own thread, as the desktop calls it), as often as a test clicks. False when it has no
  // handler (none set, dropped, or no such notification).
  bool activate_notification(std::size_t index);
  // The desktop forgets notification `index`: its handler and what it holds are released.
  void drop_notification(std::size_t index);
  // Without a tray host, creating a tray fails soft as on a desktop without one.
  void set_tray_host(bool present);
  // Clicks a tray menu item: its handler runs on the loop thread. False without such an item.
  bool activate_tray_item(const std::string& item_id);
  // The pointer acts on the tray icon: its handler runs on the loop thread. False without a tray.
  bool send_tray_icon_event(const ruva::fw::TrayIconEvent& event);
  // Makes the next `times` calls of a window operation (named as the log names it, see
  // HeadlessBackend::before_operation) fail with `text`, after the failures already planned for
  // it. A failed call is logged with " (failed)".
  void fail(const std::string& operation, std::string text, unsigned times = 1);
  // Runs `change` once, on the calling thread, right before the next call of a window operation
  // (named as for `fail`): what happens meanwhile on another thread.
  void before(const std::string& operation, std::function<void()> change);
  // The web process of window `label` ends: the application hears PageReloaded, then the page
  // loads again from nothing, without its subscriptions (logged "reload <label>").
  void end_web_process(const std::string& label);
  // Failed builds leave their window half-built: it exists (hidden) until it is destroyed.
  void leave_half_built_windows(bool leave);
  // How many tasks were handed to the loop so far.
  std::size_t posts() const;
  void post(std::function<void()> task) override;

 protected:
  ruva::util::Result<void> before_operation(const std::string& operation, const std::string& detail) override;
  ruva::util::Result<void> create_window_impl(const ruva::fw::WindowConfig& config) override;
  ruva::util::Result<void> destroy_window_impl(const std::string& label) override;
  bool has_window_impl(const std::string& label) override;
  std::vector<ruva::fw::Monitor> monitors_impl() override;
  std::optional<ruva::fw::Point> cursor_position_impl() override;
  ruva::util::Result<void> show_notification_impl(const ruva::fw::Notification& notification) override;
  ruva::util::Result<ruva::fw::PickedPaths> pick_paths_impl(const ruva::fw::PickOptions& options) override;
  ruva::util::Result<std::vector<std::string>> clipboard_file_paths_impl() override;
  ruva::util::Result<void> create_tray_impl(const ruva::fw::TrayConfig& tray, ruva::fw::TrayItemHandler on_item,
                                            ruva::fw::TrayIconHandler on_icon) override;

 private:
  struct Failure {
    std::string text;
    unsigned times = 0;
  };

  mutable std::mutex mutex_;
  std::size_t posts_ = 0;
  std::map<std::string, std::deque<Failure>> failures_;
  std::map<std::string, std::function<void()>> before_;
  bool leave_half_built_ = false;
  std::set<std::string> half_built_;
  std::vector<ruva::fw::Monitor> monitors_;
  std::optional<ruva::fw::Point> cursor_;
  ruva::util::Result<ruva::fw::PickedPaths> pick_answer_ = ruva::fw::PickedPaths{};
  ruva::util::Result<std::vector<std::string>> clipboard_files_ = std::vector<std::string>{};
  std::function<void()> while_picking_;
  std::vector<ruva::fw::Notification> notifications_;
  bool tray_host_ = true;
  std::vector<ruva::fw::TrayMenuItem> tray_menu_;
  ruva::fw::TrayItemHandler tray_handler_;
  ruva::fw::TrayIconHandler tray_icon_handler_;
};

}  // namespace testing_support
