#pragma once
// Attachment files stored for turns that are not persisted yet. Such a file has no link in the
// database, so the sweeps after a deletion and in maintenance would take it for an orphan; they
// ask here first. Its own mutex, never the database lock: storing an attachment takes no lock.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "util/clock.hpp"

namespace ruva::sessions {

class PendingAttachments {
 public:
  // How long a store keeps its file from the sweeps when its turn never arrives.
  static constexpr std::chrono::hours kHoldFor{1};

  // One more store of `hash` whose turn is still to come (counted before the file is written).
  void add(const std::string& hash);
  // A store whose write failed.
  void take_back(const std::string& hash);
  // A committed turn: one off for each distinct hash it links.
  void settle(const std::vector<std::string>& hashes);

  // Runs `remove` unless `hash` is held (a store above zero, the last under kHoldFor ago), with
  // this registry locked, so that a store counted after the check finds the file gone and writes
  // it again. Answers whether `remove` ran.
  bool remove_unless_held(const std::string& hash, const std::function<void()>& remove);
  bool held(const std::string& hash) const;
  // Every hash held now.
  std::vector<std::string> held_hashes() const;

 private:
  struct Entry {
    std::size_t stores = 0;
    util::Clock::Instant last_store{};
  };
  bool held_locked(const std::string& hash) const;

  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace ruva::sessions
