/*
 * Layers a test's script over the headless backend. Setters store the simulated desktop under
 * mutex_, and the overridden _impl methods answer from it, mostly after passing the call to the
 * base. Stored callbacks are copied or moved out under the lock and run after it is released,
 * because mutex_ is not recursive and a callback may call back into this object. Tray events reach
 * their handlers through post, while notification clicks run on the calling thread.
 */
#include "support/scripted_backend.hpp"

#include <algorithm>
#include <utility>

#include "fw/core/app.hpp"

namespace testing_support {

using namespace ruva;

// The calls are qualified because the overrides below return monitors_ and cursor_, the very
// members being initialised here.
ScriptedBackend::ScriptedBackend()
    : monitors_(HeadlessBackend::monitors_impl()), cursor_(HeadlessBackend::cursor_position_impl()) {
  // The headless screen, under the name the tests know it by.
  for (auto& monitor : monitors_) monitor.name = "FAKE-1";
}

// Runs the planned change first and looks for failures afterwards, so a change can plan a failure
// that this same call meets. Failures are used up in order: "a" planned twice and then "b" once
// give a, a, b, then success.
util::Result<void> ScriptedBackend::before_operation(const std::string& operation, const std::string& detail) {
  std::function<void()> change;
  {
    std::lock_guard g(mutex_);
    // extract takes the entry out of the map, so the change runs once; one that it registers for
    // the same operation waits for the next call.
    if (auto node = before_.extract(operation)) change = std::move(node.mapped());
  }
  if (change) change();
  std::string text;
  {
    std::lock_guard g(mutex_);
    auto it = failures_.find(operation);
    if (it == failures_.end() || it->second.empty()) return {};
    auto& next = it->second.front();
    text = next.text;
    // The text is copied before this line because pop_front ends the life of `next`. The count is
    // at least 1 here, since fail() stores no zero.
    if (--next.times == 0) it->second.pop_front();
  }
  record(operation + " " + detail + " (failed)");
  return util::fail(std::move(text));
}

util::Result<void> ScriptedBackend::create_window_impl(const fw::WindowConfig& config) {
  auto created = HeadlessBackend::create_window_impl(config);
  std::lock_guard g(mutex_);
  // The caller still gets the failure; only has_window_impl then reports the label as existing.
  if (!created && leave_half_built_) half_built_.insert(config.label);
  return created;
}

util::Result<void> ScriptedBackend::destroy_window_impl(const std::string& label) {
  // A failed destroy returns here, so a half-built label stays registered.
  RUVA_TRY(HeadlessBackend::destroy_window_impl(label));
  std::lock_guard g(mutex_);
  half_built_.erase(label);
  return {};
}

bool ScriptedBackend::has_window_impl(const std::string& label) {
  if (HeadlessBackend::has_window_impl(label)) return true;
  std::lock_guard g(mutex_);
  return half_built_.contains(label);
}

std::vector<fw::Monitor> ScriptedBackend::monitors_impl() {
  std::lock_guard g(mutex_);
  return monitors_;
}

std::optional<fw::Point> ScriptedBackend::cursor_position_impl() {
  std::lock_guard g(mutex_);
  return cursor_;
}

util::Result<void> ScriptedBackend::show_notification_impl(const fw::Notification& notification) {
  RUVA_TRY(HeadlessBackend::show_notification_impl(notification));
  std::lock_guard g(mutex_);
  // Stored only after the base succeeded, so a failed notification takes no index.
  notifications_.push_back(notification);
  return {};
}

bool ScriptedBackend::activate_notification(std::size_t index) {
  fw::NotificationActivated handler;
  {
    std::lock_guard g(mutex_);
    if (index >= notifications_.size() || !notifications_[index].on_activated) return false;
    // A copy keeps the handler alive if the notification is dropped while it runs, and leaves the
    // stored one for further clicks.
    handler = notifications_[index].on_activated;
  }
  handler();
  return true;
}

void ScriptedBackend::drop_notification(std::size_t index) {
  // Declared before the guard and so destroyed after it: what the handler holds is released with
  // mutex_ unlocked. The entry itself stays, which keeps later indexes valid.
  fw::NotificationActivated released;
  std::lock_guard g(mutex_);
  if (index < notifications_.size()) released = std::exchange(notifications_[index].on_activated, nullptr);
}

util::Result<fw::PickedPaths> ScriptedBackend::pick_paths_impl(const fw::PickOptions& options) {
  (void)HeadlessBackend::pick_paths_impl(options);
  std::function<void()> during;
  {
    std::lock_guard g(mutex_);
    // Emptied before it runs, so a dialog opened from within the callback does not start it again.
    during = std::exchange(while_picking_, nullptr);
  }
  // A real dialog runs a nested loop: other work happens while it is open.
  if (during) during();
  // Read only now, so the callback can still set the answer of the dialog it runs in.
  std::lock_guard g(mutex_);
  return pick_answer_;
}

util::Result<void> ScriptedBackend::create_tray_impl(const fw::TrayConfig& tray, fw::TrayItemHandler on_item,
                                                     fw::TrayIconHandler on_icon) {
  {
    std::lock_guard g(mutex_);
    if (!tray_host_) return util::fail("no tray host");
  }
  // The base gets no handlers: they are kept below, where the simulated clicks find them.
  RUVA_TRY(HeadlessBackend::create_tray_impl(tray, nullptr, nullptr));
  std::lock_guard g(mutex_);
  tray_menu_ = tray.menu;
  tray_handler_ = std::move(on_item);
  tray_icon_handler_ = std::move(on_icon);
  return {};
}

bool ScriptedBackend::send_tray_icon_event(const fw::TrayIconEvent& event) {
  fw::TrayIconHandler handler;
  {
    std::lock_guard g(mutex_);
    if (!tray_icon_handler_) return false;
    handler = tray_icon_handler_;
  }
  // The event is captured by value because the task may outlive the caller's reference. True means
  // the handler was queued, not that it has run.
  post([handler, event] { handler(event); });
  return true;
}

bool ScriptedBackend::activate_tray_item(const std::string& item_id) {
  fw::TrayItemHandler handler;
  {
    std::lock_guard g(mutex_);
    bool known = std::ranges::any_of(tray_menu_, [&](const fw::TrayMenuItem& item) { return item.id == item_id; });
    if (!known || !tray_handler_) return false;
    handler = tray_handler_;
  }
  post([handler, item_id] { handler(item_id); });
  return true;
}

void ScriptedBackend::end_web_process(const std::string& label) {
  // The event goes out before the page's listens are forgotten, and the log line comes last.
  app()->dispatch_window_event(fw::WindowEvent{label, fw::WindowEventKind::PageReloaded});
  app()->forget_page_listens(label);
  record("reload " + label);
}

void ScriptedBackend::set_monitors(std::vector<fw::Monitor> monitors) {
  std::lock_guard g(mutex_);
  monitors_ = std::move(monitors);
}

void ScriptedBackend::set_cursor(std::optional<fw::Point> cursor) {
  std::lock_guard g(mutex_);
  cursor_ = cursor;
}

void ScriptedBackend::set_pick_answer(util::Result<fw::PickedPaths> answer) {
  std::lock_guard g(mutex_);
  pick_answer_ = std::move(answer);
}

void ScriptedBackend::set_clipboard_files(util::Result<std::vector<std::string>> files) {
  std::lock_guard g(mutex_);
  clipboard_files_ = std::move(files);
}

util::Result<std::vector<std::string>> ScriptedBackend::clipboard_file_paths_impl() {
  std::lock_guard g(mutex_);
  return clipboard_files_;
}

void ScriptedBackend::while_picking(std::function<void()> during) {
  std::lock_guard g(mutex_);
  while_picking_ = std::move(during);
}

std::vector<fw::Notification> ScriptedBackend::notifications() const {
  std::lock_guard g(mutex_);
  return notifications_;
}

void ScriptedBackend::set_tray_host(bool present) {
  std::lock_guard g(mutex_);
  tray_host_ = present;
}

void ScriptedBackend::fail(const std::string& operation, std::string text, unsigned times) {
  std::lock_guard g(mutex_);
  // A zero count plans nothing; stored, it would wrap around at the decrement in before_operation.
  if (times > 0) failures_[operation].push_back(Failure{std::move(text), times});
}

void ScriptedBackend::before(const std::string& operation, std::function<void()> change) {
  std::lock_guard g(mutex_);
  // A second change for the same operation replaces the first, unlike failures, which queue up.
  before_[operation] = std::move(change);
}

void ScriptedBackend::leave_half_built_windows(bool leave) {
  std::lock_guard g(mutex_);
  leave_half_built_ = leave;
}

std::size_t ScriptedBackend::posts() const {
  std::lock_guard g(mutex_);
  return posts_;
}

void ScriptedBackend::post(std::function<void()> task) {
  {
    std::lock_guard g(mutex_);
    // Counted before the hand-over, so posts() includes tasks still waiting to run.
    ++posts_;
  }
  HeadlessBackend::post(std::move(task));
}

}  // namespace testing_support
