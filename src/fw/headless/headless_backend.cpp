#include "fw/headless/headless_backend.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "fw/core/app.hpp"
#include "fw/headless/termination_signals.hpp"
#include "util/thread.hpp"

namespace ruva::fw::headless {

void HeadlessBackend::run_impl(std::function<void()> on_started) {
  if (exit_on_signals_) watch_termination_requests([this] { app_->exit(0); });
  {
    std::lock_guard g(mutex_);
    quit_ = false;
    tasks_.push_front(std::move(on_started));
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
    if (quit_) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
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

util::Result<void> HeadlessBackend::injected(const std::string& operation, const std::string& detail) {
  std::function<void()> change;
  {
    std::lock_guard g(mutex_);
    if (auto node = before_.extract(operation)) change = std::move(node.mapped());
  }
  if (change) change();
  std::lock_guard g(mutex_);
  auto it = failures_.find(operation);
  if (it == failures_.end() || it->second.empty()) return {};
  auto& next = it->second.front();
  auto text = next.text;
  if (--next.times == 0) it->second.pop_front();
  ops_.push_back(operation + " " + detail + " (failed)");
  return util::fail(std::move(text));
}

util::Result<void> HeadlessBackend::perform(const std::string& operation, const std::string& detail) {
  RUVA_TRY(injected(operation, detail));
  record(operation + " " + detail);
  return {};
}

util::Result<void> HeadlessBackend::create_window_impl(const WindowConfig& config) {
  std::string detail = config.label + (config.visible ? " visible " : " hidden ") + config.url;
  if (auto failed = injected("create", detail); !failed) {
    std::lock_guard g(mutex_);
    if (leave_half_built_) windows_.insert(config.label);
    return failed;
  }
  std::lock_guard g(mutex_);
  ops_.push_back("create " + detail);
  windows_.insert(config.label);
  geometry_[config.label] = {Point{config.x.value_or(0), config.y.value_or(0)}, Size{config.width, config.height}};
  return {};
}

util::Result<void> HeadlessBackend::destroy_window_impl(const std::string& label) {
  RUVA_TRY(perform("destroy", label));
  std::lock_guard g(mutex_);
  windows_.erase(label);
  return {};
}

void HeadlessBackend::end_web_process(const std::string& label) {
  app_->dispatch_window_event(WindowEvent{label, WindowEventKind::PageReloaded});
  app_->forget_page_listens(label);
  record("reload " + label);
}

bool HeadlessBackend::has_window_impl(const std::string& label) {
  std::lock_guard g(mutex_);
  return windows_.contains(label);
}

void HeadlessBackend::deliver_event_impl(const std::string& label, const std::string& event, const std::string& payload_json) {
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
  return geometry_[label].first;
}

Size HeadlessBackend::outer_size_impl(const std::string& label) {
  std::lock_guard g(mutex_);
  return geometry_[label].second;
}

std::vector<Monitor> HeadlessBackend::monitors_impl() {
  std::lock_guard g(mutex_);
  return monitors_;
}

std::optional<Point> HeadlessBackend::cursor_position_impl() {
  std::lock_guard g(mutex_);
  return cursor_;
}

util::Result<void> HeadlessBackend::show_notification_impl(const Notification& notification) {
  RUVA_TRY(injected("notify", notification.title));
  std::lock_guard g(mutex_);
  notifications_.push_back(notification);
  return {};
}

bool HeadlessBackend::activate_notification(std::size_t index) {
  NotificationActivated handler;
  {
    std::lock_guard g(mutex_);
    if (index >= notifications_.size() || !notifications_[index].on_activated) return false;
    handler = notifications_[index].on_activated;
  }
  handler();
  return true;
}

void HeadlessBackend::drop_notification(std::size_t index) {
  NotificationActivated released;
  std::lock_guard g(mutex_);
  if (index < notifications_.size()) released = std::exchange(notifications_[index].on_activated, nullptr);
}

util::Result<PickedPaths> HeadlessBackend::pick_paths_impl(const PickOptions& options) {
  std::function<void()> during;
  {
    std::lock_guard g(mutex_);
    std::string op = std::string("pick ") + (options.folder ? "folder" : options.multiple ? "files" : "file");
    if (!options.owner.empty()) op += " over " + options.owner;
    if (!options.title.empty()) op += " titled \"" + options.title + "\"";
    for (const auto& filter : options.filters) {
      op += " \"" + filter.name + "\"";
      for (const auto& pattern : filter.patterns) op += " " + pattern;
    }
    ops_.push_back(std::move(op));
    during = std::exchange(while_picking_, nullptr);
  }
  // A real dialog runs a nested loop: other work happens while it is open.
  if (during) during();
  std::lock_guard g(mutex_);
  return pick_answer_;
}

util::Result<void> HeadlessBackend::create_tray_impl(const TrayConfig& tray, TrayItemHandler on_item,
                                               TrayIconHandler on_icon) {
  std::lock_guard g(mutex_);
  if (!tray_host_) return util::fail("no tray host");
  std::string op = "tray " + tray.id + " " + (tray.image ? "(image)" : tray.icon) + " \"" + tray.tooltip + "\"";
  for (const auto& item : tray.menu) op += " " + item.id + "=" + item.text;
  if (!tray.menu_on_left_click) op += " (menu on right click)";
  ops_.push_back(std::move(op));
  tray_menu_ = tray.menu;
  tray_handler_ = std::move(on_item);
  tray_icon_handler_ = std::move(on_icon);
  return {};
}

bool HeadlessBackend::send_tray_icon_event(const TrayIconEvent& event) {
  TrayIconHandler handler;
  {
    std::lock_guard g(mutex_);
    if (!tray_icon_handler_) return false;
    handler = tray_icon_handler_;
  }
  post([handler, event] { handler(event); });
  return true;
}

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard g(mutex_);
  monitors_ = std::move(monitors);
}

void HeadlessBackend::set_cursor(std::optional<Point> cursor) {
  std::lock_guard g(mutex_);
  cursor_ = cursor;
}

void HeadlessBackend::set_pick_answer(util::Result<PickedPaths> answer) {
  std::lock_guard g(mutex_);
  pick_answer_ = std::move(answer);
}

void HeadlessBackend::while_picking(std::function<void()> during) {
  std::lock_guard g(mutex_);
  while_picking_ = std::move(during);
}

std::vector<Notification> HeadlessBackend::notifications() const {
  std::lock_guard g(mutex_);
  return notifications_;
}

void HeadlessBackend::set_tray_host(bool present) {
  std::lock_guard g(mutex_);
  tray_host_ = present;
}

bool HeadlessBackend::activate_tray_item(const std::string& item_id) {
  TrayItemHandler handler;
  {
    std::lock_guard g(mutex_);
    bool known = std::ranges::any_of(tray_menu_, [&](const TrayMenuItem& item) { return item.id == item_id; });
    if (!known || !tray_handler_) return false;
    handler = tray_handler_;
  }
  post([handler, item_id] { handler(item_id); });
  return true;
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
  std::lock_guard g(mutex_);
  auto it = events_.find(label);
  return it == events_.end() ? std::vector<ReceivedEvent>{} : it->second;
}

void HeadlessBackend::fail(const std::string& operation, std::string text, unsigned times) {
  std::lock_guard g(mutex_);
  if (times > 0) failures_[operation].push_back(Failure{std::move(text), times});
}

void HeadlessBackend::before(const std::string& operation, std::function<void()> change) {
  std::lock_guard g(mutex_);
  before_[operation] = std::move(change);
}

void HeadlessBackend::leave_half_built_windows(bool leave) {
  std::lock_guard g(mutex_);
  leave_half_built_ = leave;
}

}  // namespace ruva::fw::headless
