#pragma once
// Single instance: the first start of the program listens on a Unix-domain stream socket in the
// user's runtime folder, named by the application identifier; a later start hands its argument
// list and working folder to it as one length-prefixed JSON message, waits for the
// acknowledgement and ends. Only peers of the same user are heard, and only messages of at most
// kInstanceMessageLimit bytes that hold an array of strings; anything else is dropped.
#include <sys/types.h>
#include <unistd.h>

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

#include "fw/instance_client.hpp"
#include "util/result.hpp"

namespace ruva::fw {

class App;
struct Component;

// The user id of the process at the other end of a Unix-domain socket.
std::optional<uid_t> peer_uid(int fd);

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
                                                                              uid_t);
  InstanceServer(std::filesystem::path path, int fd, MessageHandler on_message, uid_t accepted_uid);
  void listen_loop();
  void serve(int client);

  std::filesystem::path path_;
  int fd_;
  MessageHandler on_message_;
  uid_t accepted_uid_;
  std::thread listener_;
};

// Becomes the running instance (a listening server), or hands `message` to the running instance
// (nullptr: the caller ends). A socket nobody listens on is stale: it is removed and bound again.
// Two starts at once are serialised by a lock file beside the socket; a running instance that
// takes the connection but does not acknowledge (it is ending) is tried again a bounded number
// of times. `accepted_uid` is the user whose peers the server hears.
util::Result<std::unique_ptr<InstanceServer>> claim_single_instance(const std::filesystem::path& path,
                                                                     const InstanceMessage& message,
                                                                     InstanceServer::MessageHandler on_message,
                                                                     uid_t accepted_uid = geteuid());

// The running instance's callback, on the event-loop thread: the second start's arguments and
// its working folder.
using SecondInstanceHandler = std::function<void(App&, std::vector<std::string> args, std::string working_dir)>;

// The "single-instance" component. A later start ends here with exit code 0 once the running
// instance acknowledged; when no socket can be had, the program runs on alone (a line on stderr).
Component single_instance_component(SecondInstanceHandler on_second_instance);

}  // namespace ruva::fw
