#pragma once
// The awaitable form of a job on the runtime's blocking pool: its result, or the runtime's text
// when the job panicked ("task {n} panicked") or was dropped before it ran ("task {n} was cancelled").
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace ruva::fw {

namespace detail {

// Whether the calling thread is a thread of a runtime's blocking pool.
bool on_blocking_pool_thread();

// A job's body as it waits in the pool's queue: it runs once, on whichever thread takes it first.
struct QueuedJob {
  std::atomic<bool> taken{false};
  std::function<void()> body;

  void run() {
    if (!taken.exchange(true)) body();
  }
};

}  // namespace detail

template <class T>
class BlockingJob {
 public:
  struct State {
    std::uint64_t id = 0;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<util::Result<T>> result;
    std::function<void(util::Result<T>)> continuation;
    // Set by the runtime before the job is queued: queues work on its blocking pool, and the
    // body still waiting there (weak, since the body holds this state).
    std::function<void(std::function<void()>)> post_to_pool;
    std::weak_ptr<detail::QueuedJob> queued;

    // The first outcome counts; later ones are ignored.
    void finish(util::Result<T> outcome) {
      std::function<void(util::Result<T>)> next;
      {
        std::lock_guard g(mutex);
        if (result) return;
        result = std::move(outcome);
        next = std::move(continuation);
      }
      done.notify_all();
      if (next) next(*result);
    }
  };

  explicit BlockingJob(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::uint64_t id() const { return state_->id; }

  // Blocks until the job ended. Never call it on a thread the job itself waits for. On a pool
  // thread, a job that no thread has taken yet runs right here: a pool whose every thread waited
  // for a queued job would never run it.
  util::Result<T> wait() const {
    if (detail::on_blocking_pool_thread())
      if (auto queued = state_->queued.lock()) queued->run();
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->result.has_value(); });
    return *state_->result;
  }

  // Runs `next` with the outcome on the blocking pool: on the thread that ends the job, or, when
  // the job has ended already, as a new piece of pool work; never on the caller's thread.
  void then(std::function<void(util::Result<T>)> next) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->result) {
      state_->continuation = std::move(next);
      return;
    }
    auto outcome = *state_->result;
    lock.unlock();
    state_->post_to_pool(
        [next = std::move(next), outcome = std::move(outcome)]() mutable { next(std::move(outcome)); });
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ruva::fw
