#include "fw/core/resources.hpp"

namespace ruva::fw {

bool ResourceTable::close(ResourceId rid) {
  std::function<void()> on_close;
  std::shared_ptr<void> value;  // released after the lock: its destructor may close other ids
  {
    std::lock_guard g(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end()) return false;
    on_close = std::move(it->second.on_close);
    value = std::move(it->second.value);
    entries_.erase(it);
  }
  if (on_close) on_close();
  return true;
}

std::size_t ResourceTable::size() const {
  std::lock_guard g(mutex_);
  return entries_.size();
}

}  // namespace ruva::fw
