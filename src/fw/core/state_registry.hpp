#pragma once
// Managed state found by type. The first registration of a type wins; a second one is refused.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace ruva::fw {

class StateRegistry {
 public:
  // False when a value of this type is already registered (the first one stays).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard g(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }

  // Lets go of every value; each is destroyed outside the lock, so a destructor that asks for
  // another value gets nothing instead of a deadlock.
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> values;
    {
      std::lock_guard g(mutex_);
      values.swap(values_);
    }
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard g(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// The framework's answer to a command that takes managed state nobody registered.
inline std::string state_not_managed_error(std::string_view type_name) {
  return "The managed state `" + std::string(type_name) + "` is not registered.";
}

}  // namespace ruva::fw
