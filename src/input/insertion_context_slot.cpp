/*
 * Lets clients and the worker thread meet: waiters sleep on a mutex-guarded answered count and
 * ended flag, and one process-wide slot holds the worker's handle, which a scoped object can swap
 * for another slot and later put back.
 */
#include "input/insertion_context_slot.hpp"

namespace ruva::input {

namespace {
std::atomic<InsertionContextSlot*> installed{nullptr};
}

void InsertionContextWorkerState::note_finished() { ++finished_; }

void InsertionContextWorkerState::note_answered() {
  {
    std::lock_guard g(mutex_);
    ++answered_;
  }
  changed_.notify_all();
}

void InsertionContextWorkerState::note_ended() {
  {
    std::lock_guard g(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

void InsertionContextWorkerState::wait_answered(unsigned count) {
  std::unique_lock lock(mutex_);
  // The end of the worker also ends this wait, since the count may then never be reached.
  changed_.wait(lock, [&] { return answered_ >= count || ended_; });
}

void InsertionContextWorkerState::wait_ended() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ended_; });
}

InsertionContextSlot& insertion_context_slot() {
  static InsertionContextSlot slot;
  if (auto* test_slot = installed.load(std::memory_order_acquire)) return *test_slot;
  return slot;
}

ScopedInsertionContextSlot::ScopedInsertionContextSlot(InsertionContextSlot& slot)
    : previous_(installed.exchange(&slot)) {}

ScopedInsertionContextSlot::~ScopedInsertionContextSlot() { installed.store(previous_); }

void request_insertion_context_stop(InsertionContextSlot& slot) {
  auto* handle = slot.get();
  if (!handle || !handle->running()) return;
  // Set before the send, so the flag stands even when a full queue drops the Stop.
  handle->stopped.store(true);
  (void)handle->requests.try_send(insertion_context_request::Stop{});
}

}  // namespace ruva::input
