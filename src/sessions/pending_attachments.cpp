/*
 * Counts, for each content hash, the stores whose turn is not committed yet, so that a sweep
 * leaves their files alone. A store passes through add, the caller's file write, then written or
 * take_back, and settle once its turn is committed. One mutex guards the entries, the writes in
 * progress and the reset mark, which makes a check and the removal it permits a single step for
 * other threads. A reset raises the mark first, so older stores are turned away while it waits for
 * the older writes to end.
 */
#include "sessions/pending_attachments.hpp"

#include <algorithm>

namespace ruva::sessions {

bool PendingAttachments::refuses(std::uint64_t sent) const {
  std::lock_guard g(mutex_);
  return sent < reset_at_;
}

bool PendingAttachments::add(const std::string& hash, std::uint64_t sent) {
  std::lock_guard g(mutex_);
  if (sent < reset_at_) return false;
  auto& entry = entries_[hash];
  ++entry.stores;
  entry.last_store = util::clock().now();
  // Stores of one hash may be counted out of order. With 9 and then 7 the entry stays at 9, so a
  // reset at 8 keeps it.
  entry.last_sent = std::max(entry.last_sent, sent);
  writing_.insert(sent);
  return true;
}

void PendingAttachments::done_writing_locked(std::uint64_t sent) {
  // Erasing through the iterator takes out one write; erasing by value would drop every write
  // received at the same place.
  if (auto found = writing_.find(sent); found != writing_.end()) writing_.erase(found);
  writes_done_.notify_all();
}

void PendingAttachments::written(const std::string& hash, std::uint64_t sent) {
  std::lock_guard g(mutex_);
  done_writing_locked(sent);
  // The file is back, stored since the reset.
  removed_by_reset_.erase(hash);
}

void PendingAttachments::take_back(const std::string& hash, std::uint64_t sent) {
  std::lock_guard g(mutex_);
  done_writing_locked(sent);
  auto found = entries_.find(hash);
  if (found == entries_.end()) return;
  // The entry leaves the map at zero, so the unsigned count never wraps below it.
  if (--found->second.stores == 0) entries_.erase(found);
}

void PendingAttachments::settle(const std::vector<std::string>& hashes) {
  std::lock_guard g(mutex_);
  for (const auto& hash : hashes) {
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
  // Runs under the mutex, which is not recursive: `remove` must not call back into this registry.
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

bool PendingAttachments::removed_by_reset(const std::vector<std::string>& hashes) const {
  std::lock_guard g(mutex_);
  return std::ranges::any_of(hashes, [&](const std::string& hash) { return removed_by_reset_.contains(hash); });
}

util::Result<void> PendingAttachments::reset(std::uint64_t sent, const RemoveFiles& remove_files) {
  std::unique_lock g(mutex_);
  // Storing kSentNow as the mark would refuse every later store with a smaller place.
  if (sent != kSentNow) reset_at_ = std::max(reset_at_, sent);
  // A store sent before the reset that is still writing would put its file back after the removal.
  writes_done_.wait(g, [&] { return writing_.empty() || *writing_.begin() >= sent; });
  std::erase_if(entries_, [&](const auto& item) { return item.second.last_sent < sent; });
  std::set<std::string> held;
  for (const auto& [hash, entry] : entries_)
    if (held_locked(hash)) held.insert(hash);
  removed_by_reset_.clear();
  return remove_files(held, removed_by_reset_);
}

}  // namespace ruva::sessions
