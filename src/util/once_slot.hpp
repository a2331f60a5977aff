#pragma once
// A process-wide value that is set once and read without locking afterwards. Until it is set,
// readers see nothing (the worker it describes was never started).
#include <atomic>
#include <memory>
#include <mutex>

namespace ruva::util {

template <class T>
class OnceSlot {
 public:
  OnceSlot() = default;
  OnceSlot(const OnceSlot&) = delete;
  OnceSlot& operator=(const OnceSlot&) = delete;
  ~OnceSlot() { delete value_.load(); }

  T* get() const { return value_.load(std::memory_order_acquire); }

  // Sets the value unless one is there; answers the value in the slot either way, and whether
  // this call set it.
  template <class... Args>
  std::pair<T*, bool> init(Args&&... args) {
    std::lock_guard g(init_mutex_);
    if (T* existing = value_.load(std::memory_order_acquire)) return {existing, false};
    T* fresh = new T(std::forward<Args>(args)...);
    value_.store(fresh, std::memory_order_release);
    return {fresh, true};
  }
  // The same with the value made by `make` (a std::unique_ptr<T>), for values that must start
  // something first; callers that arrive meanwhile wait for it.
  template <class Make>
  std::pair<T*, bool> init_with(Make make) {
    std::lock_guard g(init_mutex_);
    if (T* existing = value_.load(std::memory_order_acquire)) return {existing, false};
    T* fresh = make().release();
    value_.store(fresh, std::memory_order_release);
    return {fresh, true};
  }

 private:
  std::mutex init_mutex_;
  std::atomic<T*> value_{nullptr};
};

}  // namespace ruva::util
