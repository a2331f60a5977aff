#pragma once
// What a platform backend provides. The App does the bookkeeping and checks once; a backend
// only performs platform calls, always on its event-loop thread unless noted.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fw/types.hpp"
#include "util/result.hpp"

namespace ruva::fw {

class App;

class Backend {
 public:
  virtual ~Backend() = default;

  // Runs the event loop on the calling thread until `quit`; calls `on_started` from inside the loop.
  virtual void run(std::function<void()> on_started) = 0;
  // Thread-safe: makes `run` return after the current task.
  virtual void quit() = 0;
  // Thread-safe: queues `task` to run on the event-loop thread.
  virtual void post(std::function<void()> task) = 0;

  // Called once before `run`, so the backend can deliver page calls and window events.
  virtual void attach(App& app) = 0;

  virtual util::Result<void> create_window(const WindowConfig& config) = 0;
  virtual void show_window(const std::string& label) = 0;
  virtual void hide_window(const std::string& label) = 0;
  virtual void minimize_window(const std::string& label) = 0;
  virtual void focus_window(const std::string& label) = 0;
  virtual void destroy_window(const std::string& label) = 0;
  virtual void set_always_on_top(const std::string& label, bool on) = 0;

  // Placement in physical pixels.
  virtual void set_position(const std::string& label, Point position) = 0;
  virtual void set_size(const std::string& label, Size size) = 0;
  virtual Point outer_position(const std::string& label) = 0;
  virtual Size outer_size(const std::string& label) = 0;
  virtual double scale_factor(const std::string& label) = 0;
  // Moves or resizes the window with the pointer, from the button press that is in progress.
  virtual void start_dragging(const std::string& label) = 0;
  virtual void start_resize_dragging(const std::string& label, const std::string& direction) = 0;

  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Point> cursor_position() = 0;

  // Desktop services that may be missing (no notification daemon, no tray host): a failure text.
  virtual util::Result<void> show_notification(const std::string& title, const std::string& body) = 0;
  // Nothing when the user cancelled; a failure text when no dialog could be shown.
  virtual util::Result<std::optional<std::vector<std::string>>> pick_paths(const PickOptions& options) = 0;

  // An event for the window `label`; a page receives it only while it listens (App::page_listens).
  virtual void deliver_event(const std::string& label, const std::string& event, const std::string& payload_json) = 0;
};

}  // namespace ruva::fw
