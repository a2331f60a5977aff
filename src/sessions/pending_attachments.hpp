#pragma once
// Attachment files stored for turns that are not persisted yet. Such a file has no link in the
// database, so the sweeps after a deletion and in maintenance would take it for an orphan; they
// ask here first. Its own mutex, never the database lock: storing an attachment takes no lock.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "util/clock.hpp"
#include "util/result.hpp"

namespace ruva::sessions {

// The place of a write in the order the commands arrived; kSentNow for a write of the store's own.
inline constexpr std::uint64_t kSentNow = UINT64_MAX;

class PendingAttachments {
 public:
  // How long a store keeps its file from the sweeps when its turn never arrives. A turn's files
  // are stored just before the turn itself, so its commit comes within seconds, or minutes when
  // it waits for the database behind maintenance; a store no turn claimed by then is left over.
  static constexpr std::chrono::hours kHoldFor{1};

  // One more store of `hash`, received at `sent`, whose turn is still to come, counted before
  // its file is written and writing until `written` or `take_back`. False, and nothing counted,
  // when it was sent before the last reset: it belongs to chats that no longer exist.
  [[nodiscard]] bool add(const std::string& hash, std::uint64_t sent);
  // The store of `hash` received at `sent` has its file.
  void written(const std::string& hash, std::uint64_t sent);
  // A store whose write failed.
  void take_back(const std::string& hash, std::uint64_t sent);
  // A committed turn: one off for each link it made, as each was stored once (a message whose
  // document has two equal pages stored those bytes twice).
  void settle(const std::vector<std::string>& hashes);

  // Runs `remove` unless `hash` is held (a store above zero, the last under kHoldFor ago), with
  // this registry locked, so that a store counted after the check finds the file gone and writes
  // it again. Answers whether `remove` ran.
  bool remove_unless_held(const std::string& hash, const std::function<void()>& remove);
  bool held(const std::string& hash) const;
  // Every hash held now.
  std::vector<std::string> held_hashes() const;

  // Whether a store received at `sent` is refused now: a reset received after it has begun.
  bool refuses(std::uint64_t sent) const;
  // Whether any of `hashes` names a file the last reset removed that no store since wrote again:
  // a turn linking it was written from bytes stored before the reset, for a chat that is gone.
  bool removed_by_reset(const std::vector<std::string>& hashes) const;

  // The reset received at `sent`: refuses every store sent before it from now on (a reset of the
  // store's own, at kSentNow, refuses none), waits for those still writing, forgets every store
  // sent before it, then runs `remove_files` with the hashes still held (stores sent after the
  // reset, for the new store's turns) and this registry locked, as `remove_unless_held` does.
  // `remove_files` adds the hash of each file it removed to `removed`. Answers what it answers.
  using RemoveFiles =
      std::function<util::Result<void>(const std::set<std::string>& held, std::set<std::string>& removed)>;
  util::Result<void> reset(std::uint64_t sent, const RemoveFiles& remove_files);

 private:
  struct Entry {
    std::size_t stores = 0;
    util::Clock::Instant last_store{};
    std::uint64_t last_sent = 0;
  };
  bool held_locked(const std::string& hash) const;
  void done_writing_locked(std::uint64_t sent);

  mutable std::mutex mutex_;
  std::condition_variable writes_done_;
  std::map<std::string, Entry> entries_;
  std::multiset<std::uint64_t> writing_;  // when each store still writing was received
  std::uint64_t reset_at_ = 0;
  std::set<std::string> removed_by_reset_;
};

}  // namespace ruva::sessions
