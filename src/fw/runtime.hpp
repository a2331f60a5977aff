#pragma once
// The asynchronous runtime: short tasks on a fixed set of workers, blocking work on a pool
// that grows as needed so that slow I/O never starves the tasks.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ruva::fw {

class Runtime {
 public:
  explicit Runtime(std::size_t task_workers = 2, std::size_t max_blocking = 64);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> work);
  // Blocks until every queued and running task and blocking job has finished (tests).
  void wait_idle();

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
};

}  // namespace ruva::fw
