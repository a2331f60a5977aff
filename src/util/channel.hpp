#pragma once
// Multi-producer, single-consumer queue between threads. Sending fails once the receiver is
// gone; receiving reports disconnection once every sender is gone and the queue is empty.
// A bounded channel holds at most its capacity: `send` waits for room, `try_send` never waits.
// Timed receives go through util::clock(), so tests can run them on a virtual clock.
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "util/clock.hpp"

namespace ruva::util {

enum class RecvError { Timeout, Disconnected };

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable room;
  std::deque<T> queue;
  std::size_t capacity = std::numeric_limits<std::size_t>::max();
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!core_) return false;
    {
      std::unique_lock lock(core_->mutex);
      core_->room.wait(lock, [&] { return !core_->receiver_alive || core_->queue.size() < core_->capacity; });
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
    }
    core_->ready.notify_one();
    return true;
  }
  // False when the queue is full or the receiver is gone (the value is dropped); never waits.
  bool try_send(T value) const {
    if (!core_) return false;
    {
      std::lock_guard g(core_->mutex);
      if (!core_->receiver_alive || core_->queue.size() >= core_->capacity) return false;
      core_->queue.push_back(std::move(value));
    }
    core_->ready.notify_one();
    return true;
  }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
  void attach() {
    if (!core_) return;
    std::lock_guard g(core_->mutex);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    bool last;
    {
      std::lock_guard g(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->ready.notify_all();
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// GCC 12 at -O1 takes a variant moved out of the queue for uninitialised when it destroys it (a
// known false alarm); -Werror would end the build of every receiver of one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    core_ = std::move(other.core_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks until a value arrives; nothing once every sender is gone.
  std::optional<T> recv() {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    return pop(lock);
  }

  std::variant<T, RecvError> recv_until(Clock::Instant deadline) {
    std::unique_lock lock(core_->mutex);
    bool done = clock().wait_until(lock, core_->ready, deadline,
                                   [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (!done) return RecvError::Timeout;
    if (auto v = pop(lock)) return std::move(*v);
    return RecvError::Disconnected;
  }
  std::variant<T, RecvError> recv_timeout(Clock::Duration timeout) { return recv_until(clock().now() + timeout); }

  std::optional<T> try_recv() {
    std::unique_lock lock(core_->mutex);
    return pop(lock);
  }

  explicit operator bool() const { return core_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (core_->queue.empty()) return std::nullopt;
    T v = std::move(core_->queue.front());
    core_->queue.pop_front();
    core_->room.notify_one();
    return v;
  }
  void close() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard g(core_->mutex);
      core_->receiver_alive = false;
      dropped.swap(core_->queue);
    }
    core_->room.notify_all();
    // The values go outside the lock: one may hold a sender of this very channel.
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};
#pragma GCC diagnostic pop

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

// At most `capacity` values wait in the queue.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  core->capacity = capacity;
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace ruva::util
