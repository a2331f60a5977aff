/*
 * Runs posted tasks one after another on the thread that calls run, and keeps window operations
 * and delivered events as records. One mutex guards the queue, the records and the planned
 * failure, so other threads may post, quit or read while the loop runs. The readers return copies.
 */
#include "fw/fake/fake_backend.hpp"

#include <csignal>
#include <utility>

#include "fw/app.hpp"
#include "util/thread.hpp"

namespace fw::fake {

void FakeBackend::run(std::function<void()> on_started) {
  if (exit_on_signals_) {
    util::spawn_thread("signal-watch", [this] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGINT);
      sigaddset(&set, SIGTERM);
      int signal = 0;
      // sigwait takes a pending signal, which works only while both signals are blocked in every
      // thread.
      if (sigwait(&set, &signal) == 0) app_->exit(0);
    }).detach();
  }
  {
    std::lock_guard g(mutex_);
    quit_ = false;
    // Goes to the front, so start-up runs before tasks posted ahead of run.
    tasks_.push_front(std::move(on_started));
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
    // Checked before the queue: tasks still waiting at quit are not run.
    if (quit_) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // Released while the task runs, because the task may itself call post, quit or a window
    // operation, which take the same mutex.
    lock.unlock();
    task();
    lock.lock();
  }
}

void FakeBackend::quit() {
  {
    std::lock_guard g(mutex_);
    quit_ = true;
  }
  ready_.notify_all();
}

void FakeBackend::post(std::function<void()> task) {
  {
    std::lock_guard g(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_all();
}

util::Result<void> FakeBackend::create_window(const WindowConfig& config) {
  std::lock_guard g(mutex_);
  // The exchange empties the text, so one planned failure is used up by one call and the next
  // succeeds.
  if (!fail_create_.empty()) return util::fail(std::exchange(fail_create_, {}));
  ops_.push_back("create " + config.label + (config.visible ? " visible " : " hidden ") + config.url);
  return {};
}

void FakeBackend::deliver_event(const std::string& label, const std::string& event, const std::string& payload_json) {
  std::lock_guard g(mutex_);
  events_[label].push_back(ReceivedEvent{event, payload_json});
}

void FakeBackend::record(std::string op) {
  std::lock_guard g(mutex_);
  ops_.push_back(std::move(op));
}

std::vector<std::string> FakeBackend::operations() const {
  std::lock_guard g(mutex_);
  return ops_;
}

std::vector<ReceivedEvent> FakeBackend::events_of(const std::string& label) const {
  std::lock_guard g(mutex_);
  auto it = events_.find(label);
  return it == events_.end() ? std::vector<ReceivedEvent>{} : it->second;
}

void FakeBackend::fail_next_create(std::string text) {
  std::lock_guard g(mutex_);
  fail_create_ = std::move(text);
}

}  // namespace fw::fake
