#pragma once
// fw/headless: the backend without a web view: a task queue as the event loop, windows as records.
// Every window operation is logged, and every event a window was handed is kept, for the test
// driver channel (fw/headless/test_driver.hpp) to report. The headless program runs on it, and the
// Windows program's backend adds the desktop's real services on top.
#include <condition_variable>
#include <deque>
#include <functional>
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
  // `start_again` starts the program anew after a restart (the programs pass it); without it a
  // restart is only recorded.
  explicit HeadlessBackend(bool exit_on_termination_signals = false, std::function<void()> start_again = {})
      : exit_on_signals_(exit_on_termination_signals), start_again_(std::move(start_again)) {}

  void quit() override;
  void post(std::function<void()> task) override;
  void attach(App& app) override { app_ = &app; }

  // Any thread: the operation log ("<operation> <detail>", see `before_operation` for the names;
  // a dialog is logged as "pick files", "pick file" or "pick folder", followed by each filter's
  // quoted name and patterns), and every event handed to the page of `label`.
  std::vector<std::string> operations() const;
  std::vector<ReceivedEvent> events_of(const std::string& label) const;
  App* app() const { return app_; }

 protected:
  // Asked right before each window operation is performed and logged. Operations go by the names
  // the log gives them: "create", "show", "hide", "minimize", "unminimize", "focus", "destroy",
  // "always-on-top", "position", "size", "notify" for notifications, "emit" for events
  // addressed to one window (emit_to), and "restart" (no detail) for the new start after a
  // restart; `detail` is the rest of its log line. A failure answered here is the operation's,
  // which then changes nothing.
  virtual util::Result<void> before_operation(const std::string& /*operation*/, const std::string& /*detail*/) {
    return {};
  }
  void record(std::string op);

  void run_impl(std::function<void()> on_started) override;
  // Recorded as "restart" (an operation like the window ones, see `before_operation`), then
  // `start_again`, when the backend has one.
  void relaunch_impl() override;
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
  // One full-HD screen, the pointer at (100, 100).
  std::vector<Monitor> monitors_impl() override;
  std::optional<Point> cursor_position_impl() override { return Point{100, 100}; }
  // Nobody sees a notification here: it is dropped with its handler.
  util::Result<void> show_notification_impl(const Notification& notification) override {
    return before_operation("notify", notification.title);
  }
  // Logged; nobody picks anything, so the answer is no paths.
  util::Result<PickedPaths> pick_paths_impl(const PickOptions& options) override;
  // Logged; nobody clicks it, so the handlers are dropped.
  util::Result<void> create_tray_impl(const TrayConfig& tray, TrayItemHandler on_item,
                                      TrayIconHandler on_icon) override;
  void deliver_event_impl(const std::string& label, const std::string& event, const std::string& payload_json) override;
  util::Result<void> accept_event_impl(const std::string& label, const std::string& event) override {
    return before_operation("emit", label + " " + event);
  }

 private:
  // Logs "<operation> <detail>" once `before_operation` let it through.
  util::Result<void> perform(const std::string& operation, const std::string& detail);

  App* app_ = nullptr;
  bool exit_on_signals_;
  std::function<void()> start_again_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  std::vector<std::string> ops_;
  std::map<std::string, std::vector<ReceivedEvent>> events_;
  std::set<std::string> windows_;
  std::map<std::string, std::pair<Point, Size>> geometry_;
};

}  // namespace ruva::fw::headless
