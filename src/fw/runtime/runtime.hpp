#pragma once
// fw/runtime: the workers and the blocking pool the App runs its asynchronous work on.
// The asynchronous runtime: short tasks on a fixed set of workers, blocking work on a pool
// that grows as needed so that slow I/O never starves the tasks.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fw/runtime/blocking_job.hpp"
#include "util/result.hpp"

namespace ruva::fw {

class Runtime {
 public:
  explicit Runtime(std::size_t task_workers = 2, std::size_t max_blocking = 64);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> work);
  // The awaitable form: `work` answers a util::Result<T>; a panic inside it ends only the job,
  // whose outcome is then "task {n} panicked" (n counts the blocking jobs of this runtime).
  template <class T>
  BlockingJob<T> spawn_blocking_job(std::function<util::Result<T>()> work);
  // Blocks until every queued and running task and blocking job has finished (tests).
  void wait_idle();
  // Runs what is queued to its end and joins the workers; a job queued after that never runs.
  // The destructor does the same.
  void shutdown();

 private:
  struct Pool {
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    std::size_t busy = 0;
  };
  void worker(Pool& pool);
  void enqueue(Pool& pool, std::function<void()> job, std::size_t max_threads, const char* name);

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable idle_;
  Pool tasks_;
  Pool blocking_;
  std::size_t task_workers_;
  std::size_t max_blocking_;
  bool stopping_ = false;
  std::atomic<std::uint64_t> blocking_jobs_{0};
};

namespace detail {
bool run_job_catching_panics(const std::function<void()>& body);
}  // namespace detail

template <class T>
BlockingJob<T> Runtime::spawn_blocking_job(std::function<util::Result<T>()> work) {
  auto state = std::make_shared<typename BlockingJob<T>::State>();
  state->id = ++blocking_jobs_;
  state->post_to_pool = [this](std::function<void()> next) {
    enqueue(blocking_, std::move(next), max_blocking_, "runtime-blocking");
  };
  // Ends the job as cancelled when the queued work is destroyed without having run.
  struct Sentinel {
    std::shared_ptr<typename BlockingJob<T>::State> state;
    ~Sentinel() { state->finish(util::fail("task " + std::to_string(state->id) + " was cancelled")); }
  };
  std::shared_ptr<Sentinel> sentinel(new Sentinel{state});
  auto queued = std::make_shared<detail::QueuedJob>();
  queued->body = [state, sentinel, work = std::move(work)] {
    std::optional<util::Result<T>> outcome;
    if (detail::run_job_catching_panics([&] { outcome.emplace(work()); }) && outcome)
      state->finish(std::move(*outcome));
    else
      state->finish(util::fail("task " + std::to_string(state->id) + " panicked"));
  };
  state->queued = queued;
  enqueue(blocking_, [queued] { queued->run(); }, max_blocking_, "runtime-blocking");
  return BlockingJob<T>(state);
}

}  // namespace ruva::fw
