#pragma once
// The ids that pages hold for back-end objects (an open store, a prepared fetch, a found update):
// one table for every kind, so "plugin:resources|close" frees any of them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace ruva::fw {

using ResourceId = std::uint64_t;

class ResourceTable {
 public:
  // `on_close` runs once when the id is closed (not when the table itself goes away).
  template <class T>
  ResourceId add(std::shared_ptr<T> value, std::function<void()> on_close = {}) {
    std::lock_guard g(mutex_);
    auto rid = next_++;
    entries_.emplace(rid, Entry{std::move(value), typeid(T), std::move(on_close)});
    return rid;
  }

  // The object behind `rid`; null when the id is unknown, closed, or of another kind.
  template <class T>
  std::shared_ptr<T> get(ResourceId rid) const {
    std::lock_guard g(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end() || it->second.type != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(it->second.value);
  }

  // Frees the id; false when it was not open.
  bool close(ResourceId rid);
  std::size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<void> value;
    std::type_index type;
    std::function<void()> on_close;
  };
  mutable std::mutex mutex_;
  std::map<ResourceId, Entry> entries_;
  ResourceId next_ = 1;
};

}  // namespace ruva::fw
