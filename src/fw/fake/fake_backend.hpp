#pragma once
// Headless, deterministic backend: a plain task queue as the event loop, windows as records.
// Every window operation is logged, and every event a window received is kept for tests.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw/backend.hpp"

namespace ruva::fw::fake {

struct ReceivedEvent {
  std::string event;
  std::string payload_json;
};

class FakeBackend final : public Backend {
 public:
  // With `exit_on_termination_signals`, SIGINT and SIGTERM ask the app to exit with code 0
  // (the program's headless mode; the caller blocks those signals in every thread first).
  explicit FakeBackend(bool exit_on_termination_signals = false)
      : exit_on_signals_(exit_on_termination_signals) {}

  void run(std::function<void()> on_started) override;
  void quit() override;
  void post(std::function<void()> task) override;
  void attach(App& app) override { app_ = &app; }

  util::Result<void> create_window(const WindowConfig& config) override;
  void show_window(const std::string& label) override { record("show " + label); }
  void hide_window(const std::string& label) override { record("hide " + label); }
  void minimize_window(const std::string& label) override { record("minimize " + label); }
  void focus_window(const std::string& label) override { record("focus " + label); }
  void destroy_window(const std::string& label) override { record("destroy " + label); }
  void set_always_on_top(const std::string& label, bool on) override {
    record("always-on-top " + label + (on ? " on" : " off"));
  }
  void set_position(const std::string& label, Point p) override;
  void set_size(const std::string& label, Size s) override;
  Point outer_position(const std::string& label) override;
  Size outer_size(const std::string& label) override;
  double scale_factor(const std::string&) override { return 1.0; }
  void start_dragging(const std::string& label) override { record("start-dragging " + label); }
  void start_resize_dragging(const std::string& label, const std::string& direction) override {
    record("start-resize-dragging " + label + " " + direction);
  }
  std::vector<Monitor> monitors() override;
  std::optional<Point> cursor_position() override;
  util::Result<void> show_notification(const std::string& title, const std::string& body) override;
  util::Result<std::optional<std::vector<std::string>>> pick_paths(const PickOptions& options) override;
  void deliver_event(const std::string& label, const std::string& event, const std::string& payload_json) override;

  // Test side.
  std::vector<std::string> operations() const;
  std::vector<ReceivedEvent> events_of(const std::string& label) const;
  // The simulated desktop: monitors, cursor, the answer of the next open dialogs, the notifications shown.
  void set_monitors(std::vector<Monitor> monitors);
  void set_cursor(std::optional<Point> cursor);
  void set_pick_answer(util::Result<std::optional<std::vector<std::string>>> answer);
  std::vector<std::pair<std::string, std::string>> notifications() const;
  // Makes the next create_window fail with `text`.
  void fail_next_create(std::string text);
  App* app() const { return app_; }

 private:
  void record(std::string op);

  App* app_ = nullptr;
  bool exit_on_signals_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  std::vector<std::string> ops_;
  std::map<std::string, std::vector<ReceivedEvent>> events_;
  std::string fail_create_;
  std::map<std::string, std::pair<Point, Size>> geometry_;
  std::vector<Monitor> monitors_{Monitor{"FAKE-1", Rect{0, 0, 1920, 1080}, 1.0, Rect{0, 0, 1920, 1040}}};
  std::optional<Point> cursor_ = Point{100, 100};
  util::Result<std::optional<std::vector<std::string>>> pick_answer_ = std::optional<std::vector<std::string>>{};
  std::vector<std::pair<std::string, std::string>> notifications_;
};

}  // namespace ruva::fw::fake
