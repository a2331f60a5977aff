#pragma once
// The platform's half of the single-instance channel, behind the shared protocol: a connected
// peer to read and write, a listener that accepts peers, and the lock that serialises two starts.
// POSIX: a Unix-domain socket and a lock file beside it. Windows: a named pipe and a named mutex.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ruva::fw::instance_channel {

// One connected end. Reads and writes give up after a bounded wait for the other side.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual bool write_all(std::string_view data) = 0;
  virtual bool read_exact(char* data, std::size_t size) = 0;
  // The user the process at the other end runs as (as fw::current_user_id() names users); nothing
  // when the system cannot tell.
  virtual std::optional<std::string> peer_user() = 0;
};

// The running instance's end.
class Listener {
 public:
  virtual ~Listener() = default;
  // The next peer; nullptr once stop() was called or the channel failed.
  virtual std::unique_ptr<Peer> accept() = 0;
  // Wakes a blocked accept(); callable from another thread.
  virtual void stop() = 0;
};

// Serialises claims on one channel for as long as a Hold lives.
class ClaimLock {
 public:
  virtual ~ClaimLock() = default;
  class Hold {
   public:
    explicit Hold(ClaimLock& lock) : lock_(lock) { lock_.acquire(); }
    ~Hold() { lock_.release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    ClaimLock& lock_;
  };

 private:
  virtual void acquire() = 0;
  virtual void release() = 0;
};

// Connects to the instance listening at `path`: nullptr when nobody listens there (or only a
// stale channel is left); an error when the channel cannot be tried at all.
util::Result<std::unique_ptr<Peer>> connect(const std::filesystem::path& path);
// Listens at `path`, replacing a stale channel; only called while the claim lock is held.
util::Result<std::unique_ptr<Listener>> listen(const std::filesystem::path& path);
util::Result<std::unique_ptr<ClaimLock>> claim_lock(const std::filesystem::path& path);

inline constexpr char kAcknowledgement = 'A';

// Sends the message to a connected instance; true once it acknowledged.
bool hand_over(Peer& peer, std::string_view framed_message);

}  // namespace ruva::fw::instance_channel
