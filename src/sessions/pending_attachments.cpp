#include "sessions/pending_attachments.hpp"

#include <set>

namespace ruva::sessions {

void PendingAttachments::add(const std::string& hash) {
  std::lock_guard g(mutex_);
  auto& entry = entries_[hash];
  ++entry.stores;
  entry.last_store = util::clock().now();
}

void PendingAttachments::take_back(const std::string& hash) {
  std::lock_guard g(mutex_);
  auto found = entries_.find(hash);
  if (found == entries_.end()) return;
  if (--found->second.stores == 0) entries_.erase(found);
}

void PendingAttachments::settle(const std::vector<std::string>& hashes) {
  std::set<std::string> distinct(hashes.begin(), hashes.end());
  std::lock_guard g(mutex_);
  for (const auto& hash : distinct) {
    auto found = entries_.find(hash);
    if (found == entries_.end()) continue;
    if (--found->second.stores == 0) entries_.erase(found);
  }
}

bool PendingAttachments::held_locked(const std::string& hash) const {
  auto found = entries_.find(hash);
  return found != entries_.end() && found->second.stores > 0 &&
         util::clock().now() - found->second.last_store < kHoldFor;
}

bool PendingAttachments::remove_unless_held(const std::string& hash, const std::function<void()>& remove) {
  std::lock_guard g(mutex_);
  if (held_locked(hash)) return false;
  remove();
  return true;
}

bool PendingAttachments::held(const std::string& hash) const {
  std::lock_guard g(mutex_);
  return held_locked(hash);
}

std::vector<std::string> PendingAttachments::held_hashes() const {
  std::lock_guard g(mutex_);
  std::vector<std::string> out;
  for (const auto& [hash, entry] : entries_)
    if (held_locked(hash)) out.push_back(hash);
  return out;
}

}  // namespace ruva::sessions
