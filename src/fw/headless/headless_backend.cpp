/*
 * Runs posted tasks one at a time on the thread that calls `run_impl`, and keeps windows as
 * in-memory records. An operation that goes through `perform` asks `before_operation` first, is
 * logged next and changes the records last, so a refusal leaves log and records as they were. One
 * non-recursive mutex guards queue, log and records: `perform` and `record` must be called without
 * holding it.
 */
#include "fw/headless/headless_backend.hpp"

#include <utility>

#include <fmt/format.h>

#include "fw/core/app.hpp"
#include "fw/headless/termination_signals.hpp"

namespace ruva::fw::headless {

// `attach` must come first when signals are watched, since `app_` is dereferenced here.
// `on_started` goes to the front of the queue, ahead of tasks posted before the run, and a `quit`
// from before the run is forgotten.
void HeadlessBackend::run_impl(std::function<void()> on_started) {
  if (exit_on_signals_)
    watch_termination_requests([handle = app_->handle()] { (void)handle.with([](App& app) { app.exit(0); }); });
  {
    std::lock_guard g(mutex_);
    quit_ = false;
    tasks_.push_front(std::move(on_started));
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
    // Quitting wins over waiting tasks: they stay in the queue unrun.
    if (quit_) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // The task runs unlocked because it may itself call `post`, `quit` or a window operation,
    // which take this mutex.
    lock.unlock();
    task();
    lock.lock();
  }
}

void HeadlessBackend::quit() {
  {
    std::lock_guard g(mutex_);
    quit_ = true;
  }
  ready_.notify_all();
}

void HeadlessBackend::post(std::function<void()> task) {
  {
    std::lock_guard g(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_all();
}

void HeadlessBackend::relaunch_impl() {
  // A refusal ends here without a log entry or a new start.
  if (!before_operation("restart", "")) return;
  record("restart");
  if (start_again_) start_again_();
}

util::Result<void> HeadlessBackend::perform(const std::string& operation, const std::string& detail) {
  RUVA_TRY(before_operation(operation, detail));
  record(operation + " " + detail);
  return {};
}

util::Result<void> HeadlessBackend::create_window_impl(const WindowConfig& config) {
  RUVA_TRY(perform("create", config.label + (config.visible ? " visible " : " hidden ") + config.url));
  std::lock_guard g(mutex_);
  windows_.insert(config.label);
  // A missing coordinate becomes 0, and creating a label again overwrites its geometry.
  geometry_[config.label] = {Point{config.x.value_or(0), config.y.value_or(0)}, Size{config.width, config.height}};
  return {};
}

util::Result<void> HeadlessBackend::destroy_window_impl(const std::string& label) {
  RUVA_TRY(perform("destroy", label));
  std::lock_guard g(mutex_);
  // Geometry and received events outlive the window, so `events_of` still answers for a destroyed
  // label.
  windows_.erase(label);
  return {};
}

bool HeadlessBackend::has_window_impl(const std::string& label) {
  std::lock_guard g(mutex_);
  return windows_.contains(label);
}

void HeadlessBackend::deliver_event_impl(const std::string& label, const std::string& event,
                                         const std::string& payload_json) {
  std::lock_guard g(mutex_);
  events_[label].push_back(ReceivedEvent{event, payload_json});
}

util::Result<void> HeadlessBackend::set_position_impl(const std::string& label, Point p) {
  RUVA_TRY(perform("position", fmt::format("{} {} {}", label, p.x, p.y)));
  std::lock_guard g(mutex_);
  geometry_[label].first = p;
  return {};
}

util::Result<void> HeadlessBackend::set_size_impl(const std::string& label, Size s) {
  RUVA_TRY(perform("size", fmt::format("{} {} {}", label, s.width, s.height)));
  std::lock_guard g(mutex_);
  geometry_[label].second = s;
  return {};
}

Point HeadlessBackend::outer_position_impl(const std::string& label) {
  std::lock_guard g(mutex_);
  // `[]` adds an entry for an unknown label, so even this read can change the map.
  return geometry_[label].first;
}

Size HeadlessBackend::outer_size_impl(const std::string& label) {
  std::lock_guard g(mutex_);
  return geometry_[label].second;
}

std::vector<Monitor> HeadlessBackend::monitors_impl() {
  return {Monitor{"HEADLESS-1", Rect{0, 0, 1920, 1080}, 1.0, Rect{0, 0, 1920, 1040}}};
}

util::Result<PickedPaths> HeadlessBackend::pick_paths_impl(const PickOptions& options) {
  // `folder` wins over `multiple`. A full entry reads `pick files over main titled "Open" "Images"
  // *.png`.
  std::string op = std::string("pick ") + (options.folder ? "folder" : options.multiple ? "files" : "file");
  if (!options.owner.empty()) op += " over " + options.owner;
  if (!options.title.empty()) op += " titled \"" + options.title + "\"";
  for (const auto& filter : options.filters) {
    op += " \"" + filter.name + "\"";
    for (const auto& pattern : filter.patterns) op += " " + pattern;
  }
  record(std::move(op));
  return PickedPaths{};
}

util::Result<void> HeadlessBackend::create_tray_impl(const TrayConfig& tray, TrayItemHandler, TrayIconHandler) {
  std::string op = "tray " + tray.id + " " + (tray.image ? "(image)" : tray.icon) + " \"" + tray.tooltip + "\"";
  for (const auto& item : tray.menu) op += " " + item.id + "=" + item.text;
  if (!tray.menu_on_left_click) op += " (menu on right click)";
  record(std::move(op));
  return {};
}

void HeadlessBackend::record(std::string op) {
  std::lock_guard g(mutex_);
  ops_.push_back(std::move(op));
}

std::vector<std::string> HeadlessBackend::operations() const {
  std::lock_guard g(mutex_);
  return ops_;
}

std::vector<ReceivedEvent> HeadlessBackend::events_of(const std::string& label) const {
  // Returns a copy made under the lock, so later deliveries don't touch the caller's list; an
  // unknown label gives an empty one.
  std::lock_guard g(mutex_);
  auto it = events_.find(label);
  return it == events_.end() ? std::vector<ReceivedEvent>{} : it->second;
}

}  // namespace ruva::fw::headless
