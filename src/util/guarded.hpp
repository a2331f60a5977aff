#pragma once
// A value behind its own mutex. A holder that panics while holding the guard poisons it:
// later lockers get `Poisoned` instead of a value that may be half-changed.
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

#include "util/result.hpp"

namespace ruva::util {

struct Poisoned {};

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner) : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    int exceptions_at_entry_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  std::expected<Guard, Poisoned> lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return std::unexpected(Poisoned{});
    }
    return Guard(this);
  }

  // Locks even after a holder failed inside, and forgets that it did; `recovered` tells whether
  // it had, so that the caller can reset a value that may be half-changed.
  Guard lock_recovering(bool& recovered) {
    mutex_.lock();
    recovered = std::exchange(poisoned_, false);
    return Guard(this);
  }

  // Answers nothing when another thread holds the lock right now (or it is poisoned).
  std::expected<Guard, Poisoned> try_lock(bool* busy = nullptr) {
    if (!mutex_.try_lock()) {
      if (busy) *busy = true;
      return std::unexpected(Poisoned{});
    }
    if (busy) *busy = false;
    if (poisoned_) {
      mutex_.unlock();
      return std::unexpected(Poisoned{});
    }
    return Guard(this);
  }

  bool is_poisoned() {
    std::lock_guard g(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

// What a locker reports when a holder failed inside: the value may be half-changed.
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

// Locks `guarded`, or answers the poisoned-lock text.
template <class T>
Result<typename Guarded<T>::Guard> lock_or_fail(Guarded<T>& guarded) {
  auto guard = guarded.lock();
  if (!guard) return fail(kPoisonedLock);
  return std::move(*guard);
}

}  // namespace ruva::util
