#include "fw/runtime/runtime.hpp"

#include <type_traits>

#include "util/thread.hpp"

namespace ruva::fw {

namespace {
thread_local bool blocking_pool_thread = false;
static_assert(std::is_trivially_destructible_v<decltype(blocking_pool_thread)>);
}  // namespace

bool detail::on_blocking_pool_thread() { return blocking_pool_thread; }

Runtime::Runtime(std::size_t task_workers, std::size_t max_blocking)
    : task_workers_(task_workers == 0 ? 1 : task_workers), max_blocking_(max_blocking == 0 ? 1 : max_blocking) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  {
    std::lock_guard g(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto* pool : {&tasks_, &blocking_})
    for (auto& t : pool->threads)
      if (t.joinable()) t.join();
}

void Runtime::spawn(std::function<void()> task) { enqueue(tasks_, std::move(task), task_workers_, "runtime-worker"); }

void Runtime::spawn_blocking(std::function<void()> work) {
  ++blocking_jobs_;
  enqueue(blocking_, std::move(work), max_blocking_, "runtime-blocking");
}

bool detail::run_job_catching_panics(const std::function<void()>& body) { return util::run_catching_panics(body); }

void Runtime::enqueue(Pool& pool, std::function<void()> job, std::size_t max_threads, const char* name) {
  {
    std::lock_guard g(mutex_);
    // No new threads once the destructor joins them; the running ones drain the queue, since a
    // worker leaves only when it finds the queue empty. Once none is waiting or working, a job
    // queued would never run (the destructor drops it without a word): it runs here instead, so
    // a late settings write, diagnostics record or clipboard restore is not lost.
    if (!stopping_ || pool.idle + pool.busy > 0) {
      pool.queue.push_back(std::move(job));
      if (!stopping_ && pool.idle < pool.queue.size() && pool.threads.size() < max_threads)
        pool.threads.push_back(util::spawn_thread(name, [this, &pool] { worker(pool); }));
      work_ready_.notify_all();
      return;
    }
  }
  util::run_catching_panics(job);
}

void Runtime::worker(Pool& pool) {
  blocking_pool_thread = &pool == &blocking_;
  std::unique_lock lock(mutex_);
  for (;;) {
    ++pool.idle;
    work_ready_.wait(lock, [&] { return stopping_ || !pool.queue.empty(); });
    --pool.idle;
    if (pool.queue.empty()) return;  // stopping
    auto job = std::move(pool.queue.front());
    pool.queue.pop_front();
    ++pool.busy;
    lock.unlock();
    // A panicking job ends only itself; the worker goes on with the next one.
    util::run_catching_panics(job);
    lock.lock();
    --pool.busy;
    idle_.notify_all();
  }
}

void Runtime::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] {
    return tasks_.queue.empty() && blocking_.queue.empty() && tasks_.busy == 0 && blocking_.busy == 0;
  });
}

}  // namespace ruva::fw
