#pragma once
// fw/instance: one running program per user, and the channel a later start forwards through.
// Single instance: the first start of the program listens on a channel of the user's own, named
// by the application identifier (a Unix-domain socket, or a named pipe on Windows); a later start
// hands its argument list and working folder to it as one length-prefixed JSON message, waits for
// the acknowledgement and ends. Only peers of the same user are heard, and only messages of at
// most kInstanceMessageLimit bytes that hold an array of strings; anything else is dropped.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fw/instance/instance_client.hpp"
#include "util/result.hpp"

namespace ruva::fw {

class App;
struct Component;

namespace instance_channel {
class Listener;
}

// The running instance's end: a listener thread that hands every accepted message to
// `on_message` and acknowledges it once `on_message` returned true.
class InstanceServer {
 public:
  // Answers the peer that its message was taken; only the first call writes.
  using Acknowledge = std::function<void()>;
  // Called on the listener thread; true when the message was taken (then the peer is acknowledged,
  // unless the handler did so already). A handler that acts on the message elsewhere acknowledges
  // before it acts: the message may end this program, and an unanswered peer would start anew.
  using MessageHandler = std::function<bool(InstanceMessage, const Acknowledge&)>;

  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  friend util::Result<std::unique_ptr<InstanceServer>> claim_single_instance(const std::filesystem::path&,
                                                                              const InstanceMessage&, MessageHandler,
                                                                              std::string);
  InstanceServer(std::filesystem::path path, std::unique_ptr<instance_channel::Listener> listener,
                 MessageHandler on_message, std::string accepted_user);
  void listen_loop();

  std::filesystem::path path_;
  std::unique_ptr<instance_channel::Listener> listener_;
  MessageHandler on_message_;
  std::string accepted_user_;
  std::thread thread_;
};

// Becomes the running instance (a listening server), or hands `message` to the running instance
// (nullptr: the caller ends). A channel nobody listens on is stale: it is replaced. Two starts at
// once are serialised by a claim lock (a lock file beside the socket, a named mutex on Windows);
// a running instance that takes the connection but does not acknowledge (it is ending) is tried
// again a bounded number of times. `accepted_user` is the user whose peers the server hears.
util::Result<std::unique_ptr<InstanceServer>> claim_single_instance(const std::filesystem::path& path,
                                                                     const InstanceMessage& message,
                                                                     InstanceServer::MessageHandler on_message,
                                                                     std::string accepted_user = current_user_id());

// The running instance's callback, on the event-loop thread: the second start's arguments and
// its working folder.
using SecondInstanceHandler = std::function<void(App&, std::vector<std::string> args, std::string working_dir)>;

// The "single-instance" component. A later start ends here with exit code 0 once the running
// instance acknowledged; when no channel can be had, the program runs on alone (a line on stderr).
// On a restart the channel closes before the new process starts, so that process claims it.
Component single_instance_component(SecondInstanceHandler on_second_instance);

}  // namespace ruva::fw
