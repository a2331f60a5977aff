#pragma once
// The awaitable form of a job on the runtime's blocking pool: its result, or the runtime's text
// when the job panicked ("task {n} panicked") or was dropped before it ran ("task {n} was cancelled").
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace ruva::fw {

template <class T>
class BlockingJob {
 public:
  struct State {
    std::uint64_t id = 0;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<util::Result<T>> result;
    std::function<void(util::Result<T>)> continuation;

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

  // Blocks until the job ended. Never call it on a thread the job itself waits for.
  util::Result<T> wait() const {
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->result.has_value(); });
    return *state_->result;
  }

  // Runs `next` with the outcome once the job ended: at once when it already has, else on the
  // thread that ends it.
  void then(std::function<void(util::Result<T>)> next) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->result) {
      state_->continuation = std::move(next);
      return;
    }
    auto outcome = *state_->result;
    lock.unlock();
    next(std::move(outcome));
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ruva::fw
