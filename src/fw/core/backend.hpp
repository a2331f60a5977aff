#pragma once
// What a platform backend provides. The App does the bookkeeping, the checks and the hop to the
// event-loop thread once; a backend only performs platform calls. The public operations are
// written here once and check the thread; each backend fills in the protected `*_impl` calls.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fw/core/types.hpp"
#include "util/result.hpp"

namespace ruva::fw {

class App;

class Backend {
 public:
  virtual ~Backend() = default;

  // Runs the event loop on the calling thread until `quit`; calls `on_started` from inside the
  // loop. That thread is the loop thread until `run` returns.
  void run(std::function<void()> on_started);
  // Thread-safe: makes `run` return after the current task.
  virtual void quit() = 0;
  // Thread-safe: queues `task` to run on the event-loop thread.
  virtual void post(std::function<void()> task) = 0;

  // Called once before `run`, so the backend can deliver page calls and window events.
  virtual void attach(App& app) = 0;

  // After the loop ended for a restart: starts the program again with its arguments.
  void relaunch() { relaunch_impl(); }

  // Everything below runs on the loop thread while the loop runs (checked with debug
  // assertions); before `run` the building thread may call it. Window calls answer the
  // platform's failure text.
  util::Result<void> create_window(const WindowConfig& config) {
    expect_loop_thread("create_window");
    return create_window_impl(config);
  }
  util::Result<void> show_window(const std::string& label) {
    expect_loop_thread("show_window");
    return show_window_impl(label);
  }
  util::Result<void> hide_window(const std::string& label) {
    expect_loop_thread("hide_window");
    return hide_window_impl(label);
  }
  util::Result<void> minimize_window(const std::string& label) {
    expect_loop_thread("minimize_window");
    return minimize_window_impl(label);
  }
  util::Result<void> unminimize_window(const std::string& label) {
    expect_loop_thread("unminimize_window");
    return unminimize_window_impl(label);
  }
  util::Result<void> focus_window(const std::string& label) {
    expect_loop_thread("focus_window");
    return focus_window_impl(label);
  }
  util::Result<void> destroy_window(const std::string& label) {
    expect_loop_thread("destroy_window");
    return destroy_window_impl(label);
  }
  util::Result<void> set_always_on_top(const std::string& label, bool on) {
    expect_loop_thread("set_always_on_top");
    return set_always_on_top_impl(label, on);
  }
  // Whether the platform has a window `label`; a build that failed part-way may have left one.
  bool has_window(const std::string& label) {
    expect_loop_thread("has_window");
    return has_window_impl(label);
  }

  // Placement in physical pixels.
  util::Result<void> set_position(const std::string& label, Point position) {
    expect_loop_thread("set_position");
    return set_position_impl(label, position);
  }
  util::Result<void> set_size(const std::string& label, Size size) {
    expect_loop_thread("set_size");
    return set_size_impl(label, size);
  }
  Point outer_position(const std::string& label) {
    expect_loop_thread("outer_position");
    return outer_position_impl(label);
  }
  Size outer_size(const std::string& label) {
    expect_loop_thread("outer_size");
    return outer_size_impl(label);
  }
  double scale_factor(const std::string& label) {
    expect_loop_thread("scale_factor");
    return scale_factor_impl(label);
  }
  // Moves or resizes the window with the pointer, from the button press that is in progress.
  void start_dragging(const std::string& label) {
    expect_loop_thread("start_dragging");
    start_dragging_impl(label);
  }
  void start_resize_dragging(const std::string& label, const std::string& direction) {
    expect_loop_thread("start_resize_dragging");
    start_resize_dragging_impl(label, direction);
  }

  std::vector<Monitor> monitors() {
    expect_loop_thread("monitors");
    return monitors_impl();
  }
  std::optional<Point> cursor_position() {
    expect_loop_thread("cursor_position");
    return cursor_position_impl();
  }

  // Desktop services that may be missing (no notification service, no tray host): a failure text.
  util::Result<void> show_notification(const Notification& notification) {
    expect_loop_thread("show_notification");
    return show_notification_impl(notification);
  }
  // Nothing when the user cancelled; a failure text when no dialog could be shown.
  util::Result<PickedPaths> pick_paths(const PickOptions& options) {
    expect_loop_thread("pick_paths");
    return pick_paths_impl(options);
  }
  // The local files on the clipboard, as the web view's paste saw them ("text/uri-list"): the page
  // is told that files were pasted but is given nothing of them to read.
  util::Result<std::vector<std::string>> clipboard_file_paths() {
    expect_loop_thread("clipboard_file_paths");
    return clipboard_file_paths_impl();
  }
  // "no tray host" when the desktop has none. The handlers run on the loop thread; a desktop
  // that reports no pointer events on the icon never calls `on_icon`.
  util::Result<void> create_tray(const TrayConfig& tray, TrayItemHandler on_item, TrayIconHandler on_icon) {
    expect_loop_thread("create_tray");
    return create_tray_impl(tray, std::move(on_item), std::move(on_icon));
  }

  // Whether the platform takes an event addressed to the window `label` now; any thread may ask.
  // The App asks before it queues the delivery, so that the sender learns of a refusal.
  util::Result<void> accept_event(const std::string& label, const std::string& event) {
    return accept_event_impl(label, event);
  }

  // Hands an event to the page of the window `label`, as given: the App decided it is wanted.
  void deliver_event(const std::string& label, const std::string& event, const std::string& payload_json) {
    expect_loop_thread("deliver_event");
    deliver_event_impl(label, event, payload_json);
  }

 protected:
  // True on the thread that runs the loop, while it runs.
  bool on_loop_thread() const;
  // With debug assertions: panics when `operation` is called off the loop thread while it runs.
  void expect_loop_thread(const char* operation) const;

  virtual void run_impl(std::function<void()> on_started) = 0;
  // Starts the program again once the loop has ended (App::restart).
  virtual void relaunch_impl() = 0;
  virtual util::Result<void> create_window_impl(const WindowConfig& config) = 0;
  virtual util::Result<void> show_window_impl(const std::string& label) = 0;
  virtual util::Result<void> hide_window_impl(const std::string& label) = 0;
  virtual util::Result<void> minimize_window_impl(const std::string& label) = 0;
  virtual util::Result<void> unminimize_window_impl(const std::string& label) = 0;
  virtual util::Result<void> focus_window_impl(const std::string& label) = 0;
  virtual util::Result<void> destroy_window_impl(const std::string& label) = 0;
  virtual util::Result<void> set_always_on_top_impl(const std::string& label, bool on) = 0;
  virtual bool has_window_impl(const std::string& label) = 0;
  virtual util::Result<void> set_position_impl(const std::string& label, Point position) = 0;
  virtual util::Result<void> set_size_impl(const std::string& label, Size size) = 0;
  virtual Point outer_position_impl(const std::string& label) = 0;
  virtual Size outer_size_impl(const std::string& label) = 0;
  virtual double scale_factor_impl(const std::string& label) = 0;
  virtual void start_dragging_impl(const std::string& label) = 0;
  virtual void start_resize_dragging_impl(const std::string& label, const std::string& direction) = 0;
  virtual std::vector<Monitor> monitors_impl() = 0;
  virtual std::optional<Point> cursor_position_impl() = 0;
  virtual util::Result<void> show_notification_impl(const Notification& notification) = 0;
  virtual util::Result<PickedPaths> pick_paths_impl(const PickOptions& options) = 0;
  // A backend without a web view has no page that pastes: no files.
  virtual util::Result<std::vector<std::string>> clipboard_file_paths_impl() { return std::vector<std::string>{}; }
  virtual util::Result<void> create_tray_impl(const TrayConfig& tray, TrayItemHandler on_item,
                                              TrayIconHandler on_icon) = 0;
  virtual void deliver_event_impl(const std::string& label, const std::string& event,
                                  const std::string& payload_json) = 0;
  virtual util::Result<void> accept_event_impl(const std::string&, const std::string&) { return {}; }

 private:
  std::atomic<std::thread::id> loop_thread_{};
};

}  // namespace ruva::fw
