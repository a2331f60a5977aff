#include "fw/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "fw/app.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"
#include "util/thread.hpp"

namespace ruva::fw {

namespace {

using namespace std::chrono_literals;
using namespace instance_socket;

// How long the event loop may take to accept a message.
constexpr auto kLoopTakesMessage = 5s;
// A running instance that takes connections without acknowledging is ending: try a few times.
constexpr int kClaimAttempts = 20;
constexpr auto kClaimPause = 100ms;

// Holds an exclusive lock on the file beside the socket for as long as it lives.
class ClaimLock {
 public:
  explicit ClaimLock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) < 0 && errno == EINTR) {
    }
  }
  ~ClaimLock() { ::flock(fd_, LOCK_UN); }
  ClaimLock(const ClaimLock&) = delete;
  ClaimLock& operator=(const ClaimLock&) = delete;

 private:
  int fd_;
};

// Takes a message to the event loop and waits (bounded) until the loop took it. A message the
// loop did not take in time is abandoned: it never runs later, so a retry cannot run it twice.
// The peer is answered on the loop before the handler runs, since the handler may end the program
// (a later start with --quit) before the listener thread could answer.
bool hand_to_loop(App& app, const SecondInstanceHandler& handler, InstanceMessage message,
                  const InstanceServer::Acknowledge& acknowledge) {
  struct Handoff {
    std::mutex mutex;
    std::condition_variable taken_changed;
    bool taken = false;
    bool abandoned = false;
  };
  auto handoff = std::make_shared<Handoff>();
  // Only used while the listener waits below, which it does until the message is taken or abandoned.
  const auto* answer = &acknowledge;
  app.run_on_main_thread([&app, handler, handoff, answer, message = std::move(message)]() mutable {
    {
      std::lock_guard lock(handoff->mutex);
      if (handoff->abandoned) return;
      (*answer)();
      handoff->taken = true;
    }
    handoff->taken_changed.notify_all();
    handler(app, std::move(message.args), std::move(message.working_dir));
  });
  std::unique_lock lock(handoff->mutex);
  if (util::clock().wait_for(lock, handoff->taken_changed, kLoopTakesMessage, [&] { return handoff->taken; }))
    return true;
  handoff->abandoned = true;
  return false;
}

struct SingleInstance {
  std::unique_ptr<InstanceServer> server;
};

}  // namespace

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) < 0 || size != sizeof credentials)
    return std::nullopt;
  return credentials.uid;
}

util::Result<std::unique_ptr<InstanceServer>> claim_single_instance(const std::filesystem::path& path,
                                                                     const InstanceMessage& message,
                                                                     InstanceServer::MessageHandler on_message,
                                                                     uid_t accepted_uid) {
  auto address = RUVA_TRY(socket_address(path));
  auto lock_path = path.string() + ".lock";
  Fd lock_file(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock_file.get() < 0) return util::fail(errno_text(lock_path.c_str()));

  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    if (attempt > 0) util::clock().sleep_for(kClaimPause);
    ClaimLock claim(lock_file.get());
    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.get() < 0) return util::fail(errno_text("socket"));
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      if (hand_over(client.get(), message)) return std::unique_ptr<InstanceServer>();
      continue;
    }
    if (errno != ECONNREFUSED && errno != ENOENT) return util::fail(errno_text("connect"));
    // Nobody listens: the socket was left by an instance that ended.
    if (::unlink(path.c_str()) < 0 && errno != ENOENT) return util::fail(errno_text("unlink"));
    Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (server.get() < 0) return util::fail(errno_text("socket"));
    if (::bind(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0)
      return util::fail(errno_text("bind"));
    if (::listen(server.get(), 16) < 0) return util::fail(errno_text("listen"));
    return std::unique_ptr<InstanceServer>(
        new InstanceServer(path, server.release(), std::move(on_message), accepted_uid));
  }
  return util::fail("the running instance does not acknowledge");
}


InstanceServer::InstanceServer(std::filesystem::path path, int fd, MessageHandler on_message, uid_t accepted_uid)
    : path_(std::move(path)), fd_(fd), on_message_(std::move(on_message)), accepted_uid_(accepted_uid) {
  listener_ = util::spawn_thread("single-instance", [this] { listen_loop(); });
}

InstanceServer::~InstanceServer() {
  // Wakes the blocked accept; the thread then ends.
  ::shutdown(fd_, SHUT_RDWR);
  if (listener_.joinable()) listener_.join();
  ::close(fd_);
  ::unlink(path_.c_str());
}

void InstanceServer::listen_loop() {
  for (;;) {
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    serve(client);
    ::close(client);
  }
}

void InstanceServer::serve(int client) {
  set_timeouts(client);
  auto uid = peer_uid(client);
  if (!uid || *uid != accepted_uid_) return;
  unsigned char prefix[4];
  if (!read_exact(client, reinterpret_cast<char*>(prefix), sizeof prefix)) return;
  std::uint32_t size = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                       (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
  if (size > kInstanceMessageLimit) return;
  std::string body(size, '\0');
  if (!read_exact(client, body.data(), size)) return;
  auto message = parse_instance_message(body);
  bool answered = false;
  const Acknowledge acknowledge = [&] {
    if (std::exchange(answered, true)) return;
    char ack = kAcknowledgement;
    (void)write_all(client, std::string_view(&ack, 1));
  };
  if (!message || !on_message_(std::move(*message), acknowledge)) return;
  acknowledge();
}

Component single_instance_component(SecondInstanceHandler on_second_instance) {
  return Component{"single-instance", [on_second_instance](App& app) -> util::Result<void> {
                     auto path = instance_socket_path(app.context().identifier);
                     if (!path) {
                       std::fprintf(stderr, "warning: running without single instance: %s\n", path.error().c_str());
                       return {};
                     }
                     auto message = this_start_message(app.launch_args());
                     auto claimed = claim_single_instance(*path, message, [&app, on_second_instance](InstanceMessage m,
                                                                                          const InstanceServer::Acknowledge& ack) {
                       return hand_to_loop(app, on_second_instance, std::move(m), ack);
                     });
                     if (!claimed) {
                       std::fprintf(stderr, "warning: running without single instance: %s\n",
                                    claimed.error().c_str());
                       return {};
                     }
                     if (!*claimed) {
                       // The running instance has the arguments; nothing else of this start exists yet.
                       std::fflush(nullptr);
                       std::_Exit(0);
                     }
                     app.manage(std::make_shared<SingleInstance>(SingleInstance{std::move(*claimed)}));
                     return {};
                   }};
}

}  // namespace ruva::fw
