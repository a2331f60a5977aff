#pragma once
// Headless, deterministic backend: a plain task queue as the event loop, windows as records.
// Every window operation is logged, and every event a window was handed is kept for tests.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fw/core/backend.hpp"

namespace ruva::fw::headless {

struct ReceivedEvent {
  std::string event;
  std::string payload_json;
};

class HeadlessBackend : public Backend {
 public:
  // With `exit_on_termination_signals`, SIGINT and SIGTERM ask the app to exit with code 0
  // (the program's headless mode; the caller blocks those signals in every thread first).
  explicit HeadlessBackend(bool exit_on_termination_signals = false)
      : exit_on_signals_(exit_on_termination_signals) {}

  void quit() override;
  void post(std::function<void()> task) override;
  void attach(App& app) override { app_ = &app; }

  // Test side (any thread).
  std::vector<std::string> operations() const;
  std::vector<ReceivedEvent> events_of(const std::string& label) const;
  // The simulated desktop: monitors, cursor, the answer of the next open dialogs, the notifications shown.
  void set_monitors(std::vector<Monitor> monitors);
  void set_cursor(std::optional<Point> cursor);
  void set_pick_answer(util::Result<PickedPaths> answer);
  // A dialog is logged as "pick files", "pick file" or "pick folder", followed by each filter's
  // quoted name and patterns.
  // Runs once while the next dialog is open (the user's time with it), on the loop thread.
  void while_picking(std::function<void()> during);
  // Every notification shown, in order; a dropped one keeps its texts but no longer its handler.
  std::vector<Notification> notifications() const;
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
  bool send_tray_icon_event(const TrayIconEvent& event);
  // Makes the next `times` calls of a window operation fail with `text`, after the failures
  // already planned for it. Operations go by the names the log gives them: "create", "show",
  // "hide", "minimize", "unminimize", "focus", "destroy", "always-on-top", "position", "size",
  // "notify" for notifications, and "emit" for events addressed to one window (emit_to).
  // A failed call is logged with " (failed)".
  void fail(const std::string& operation, std::string text, unsigned times = 1);
  // Runs `change` once, on the calling thread, right before the next call of a window operation
  // (named as for `fail`): what happens meanwhile on another thread.
  void before(const std::string& operation, std::function<void()> change);
  // The web process of window `label` ends: the application hears PageReloaded, then the page
  // loads again from nothing, without its subscriptions (logged "reload <label>").
  void end_web_process(const std::string& label);
  // Failed builds leave their window half-built: it exists (hidden) until it is destroyed.
  void leave_half_built_windows(bool leave);
  App* app() const { return app_; }

 protected:
  void run_impl(std::function<void()> on_started) override;
  // Recorded as "restart"; no process is started.
  void relaunch_impl() override { record("restart"); }
  util::Result<void> create_window_impl(const WindowConfig& config) override;
  util::Result<void> show_window_impl(const std::string& label) override { return perform("show", label); }
  util::Result<void> hide_window_impl(const std::string& label) override { return perform("hide", label); }
  util::Result<void> minimize_window_impl(const std::string& label) override { return perform("minimize", label); }
  util::Result<void> unminimize_window_impl(const std::string& label) override {
    return perform("unminimize", label);
  }
  util::Result<void> focus_window_impl(const std::string& label) override { return perform("focus", label); }
  util::Result<void> destroy_window_impl(const std::string& label) override;
  util::Result<void> set_always_on_top_impl(const std::string& label, bool on) override {
    return perform("always-on-top", label + (on ? " on" : " off"));
  }
  bool has_window_impl(const std::string& label) override;
  util::Result<void> set_position_impl(const std::string& label, Point p) override;
  util::Result<void> set_size_impl(const std::string& label, Size s) override;
  Point outer_position_impl(const std::string& label) override;
  Size outer_size_impl(const std::string& label) override;
  double scale_factor_impl(const std::string&) override { return 1.0; }
  void start_dragging_impl(const std::string& label) override { record("start-dragging " + label); }
  void start_resize_dragging_impl(const std::string& label, const std::string& direction) override {
    record("start-resize-dragging " + label + " " + direction);
  }
  std::vector<Monitor> monitors_impl() override;
  std::optional<Point> cursor_position_impl() override;
  util::Result<void> show_notification_impl(const Notification& notification) override;
  util::Result<PickedPaths> pick_paths_impl(const PickOptions& options) override;
  util::Result<void> create_tray_impl(const TrayConfig& tray, TrayItemHandler on_item,
                                      TrayIconHandler on_icon) override;
  void deliver_event_impl(const std::string& label, const std::string& event, const std::string& payload_json) override;
  util::Result<void> accept_event_impl(const std::string& label, const std::string& event) override {
    return injected("emit", label + " " + event);
  }

 private:
  void record(std::string op);
  // Logs "<operation> <detail>", or answers an injected failure (logged as failed).
  util::Result<void> perform(const std::string& operation, const std::string& detail);
  util::Result<void> injected(const std::string& operation, const std::string& detail);

  App* app_ = nullptr;
  bool exit_on_signals_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  std::vector<std::string> ops_;
  std::map<std::string, std::vector<ReceivedEvent>> events_;
  struct Failure {
    std::string text;
    unsigned times = 0;
  };
  std::map<std::string, std::deque<Failure>> failures_;
  std::map<std::string, std::function<void()>> before_;
  bool leave_half_built_ = false;
  std::set<std::string> windows_;
  std::map<std::string, std::pair<Point, Size>> geometry_;
  std::vector<Monitor> monitors_{Monitor{"FAKE-1", Rect{0, 0, 1920, 1080}, 1.0, Rect{0, 0, 1920, 1040}}};
  std::optional<Point> cursor_ = Point{100, 100};
  util::Result<PickedPaths> pick_answer_ = PickedPaths{};
  std::function<void()> while_picking_;
  std::vector<Notification> notifications_;
  bool tray_host_ = true;
  std::vector<TrayMenuItem> tray_menu_;
  TrayItemHandler tray_handler_;
  TrayIconHandler tray_icon_handler_;
};

}  // namespace ruva::fw::headless
