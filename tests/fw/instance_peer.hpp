#pragma once
// The single-instance tests' view of the platform's channel: where a test's channels live, and a
// raw peer that speaks bytes to a running instance.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace testing_support {

// A place of the test's own for channels, gone afterwards: a temporary folder for sockets, a
// prefix of pipe names on Windows.
class ChannelPlace {
 public:
  ChannelPlace();
  ~ChannelPlace();
  ChannelPlace(const ChannelPlace&) = delete;
  ChannelPlace& operator=(const ChannelPlace&) = delete;
  std::filesystem::path channel(const std::string& name) const;
  // Where instance_socket_path puts channels while the object lives (the runtime folder on
  // POSIX; Windows names its pipes itself).
  void use_as_runtime_folder();

 private:
  std::filesystem::path folder_;
  std::optional<std::string> saved_runtime_folder_;
  bool runtime_folder_set_ = false;
};

class RawPeer {
 public:
  explicit RawPeer(const std::filesystem::path& channel);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  bool connected() const;
  bool send(const std::string& bytes);
  // Ends what we send, then the byte the instance answered ("" when it closed without one).
  std::string answer();
  // The byte that has arrived by now, without waiting or taking it.
  std::optional<char> peek();

 private:
  struct Os;
  std::unique_ptr<Os> os_;
};

// Sends `bytes` on a new connection and returns the answer.
inline std::string raw_exchange(const std::filesystem::path& channel, const std::string& bytes) {
  RawPeer peer(channel);
  if (!peer.connected()) return "not connected";
  peer.send(bytes);
  return peer.answer();
}

}  // namespace testing_support
