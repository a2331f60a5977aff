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

#include "fw/app.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"
#include "util/thread.hpp"

namespace ruva::fw {

namespace {

using namespace std::chrono_literals;

// How long one side waits for the other: a peer that sends nothing, an instance whose event loop
// does not take a message, a second start waiting for its acknowledgement.
constexpr auto kPeerTimeout = 10s;
constexpr auto kLoopTakesMessage = 5s;
// A running instance that takes connections without acknowledging is ending: try a few times.
constexpr int kClaimAttempts = 20;
constexpr auto kClaimPause = 100ms;
constexpr char kAcknowledgement = 'A';

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void set_timeouts(int fd) {
  timeval tv{};
  tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kPeerTimeout).count();
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_exact(int fd, char* data, std::size_t size) {
  while (size > 0) {
    auto n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

util::Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto& text = path.native();
  if (text.size() >= sizeof address.sun_path) return util::fail("the socket path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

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

// Sends the message on a connected socket; true once the instance acknowledged it.
bool hand_over(int fd, const InstanceMessage& message) {
  set_timeouts(fd);
  if (!write_all(fd, frame_instance_message(message))) return false;
  char answer = 0;
  return read_exact(fd, &answer, 1) && answer == kAcknowledgement;
}

util::Result<std::filesystem::path> own_folder(const std::filesystem::path& folder, bool strict) {
  if (!strict) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  if (::mkdir(folder.c_str(), 0700) < 0 && errno != EEXIST) return util::fail(errno_text(folder.c_str()));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) < 0) return util::fail(errno_text(folder.c_str()));
  if (!S_ISDIR(st.st_mode)) return util::fail(folder.string() + " is not a folder");
  // In a shared temporary folder anyone could have made it first: only our own, closed folder serves.
  if (strict && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0))
    return util::fail(folder.string() + " belongs to another user or is open to others");
  return folder;
}

// Takes a message to the event loop and waits (bounded) until the loop took it. A message the
// loop did not take in time is abandoned: it never runs later, so a retry cannot run it twice.
bool hand_to_loop(App& app, const SecondInstanceHandler& handler, InstanceMessage message) {
  struct Handoff {
    std::mutex mutex;
    std::condition_variable taken_changed;
    bool taken = false;
    bool abandoned = false;
  };
  auto handoff = std::make_shared<Handoff>();
  app.run_on_main_thread([&app, handler, handoff, message = std::move(message)]() mutable {
    {
      std::lock_guard lock(handoff->mutex);
      if (handoff->abandoned) return;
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

std::string frame_instance_message(const InstanceMessage& message) {
  util::Json body = {{"args", message.args}, {"cwd", message.working_dir}};
  auto text = util::to_json_text(body);
  auto size = static_cast<std::uint32_t>(text.size());
  std::string framed = {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                        static_cast<char>(size)};
  return framed + text;
}

std::optional<InstanceMessage> parse_instance_message(std::string_view body) {
  auto json = util::parse_json(body);
  if (!json || !json->is_object()) return std::nullopt;
  auto args = json->find("args");
  auto cwd = json->find("cwd");
  if (args == json->end() || !args->is_array() || cwd == json->end() || !cwd->is_string()) return std::nullopt;
  InstanceMessage message;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    message.args.push_back(arg.get<std::string>());
  }
  message.working_dir = cwd->get<std::string>();
  return message;
}

util::Result<std::filesystem::path> instance_socket_path(std::string_view identifier) {
  if (identifier.empty() || identifier.find('/') != std::string_view::npos)
    return util::fail("the application identifier cannot name a socket");
  std::filesystem::path folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    folder = RUVA_TRY(own_folder(runtime, false));
  } else {
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    folder = RUVA_TRY(own_folder(temp / (std::string(identifier) + "-" + std::to_string(::geteuid())), true));
  }
  return folder / (std::string(identifier) + ".sock");
}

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

bool forward_to_running_instance(const std::filesystem::path& path, const InstanceMessage& message) {
  auto address = socket_address(path);
  if (!address) return false;
  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.get() < 0) return false;
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return false;
  return hand_over(client.get(), message);
}

InstanceMessage this_start_message(std::vector<std::string> args) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return InstanceMessage{std::move(args), ec ? std::string() : cwd.string()};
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
  if (!message || !on_message_(std::move(*message))) return;
  char ack = kAcknowledgement;
  (void)write_all(client, std::string_view(&ack, 1));
}

Component single_instance_component(SecondInstanceHandler on_second_instance) {
  return Component{"single-instance", [on_second_instance](App& app) -> util::Result<void> {
                     auto path = instance_socket_path(app.context().identifier);
                     if (!path) {
                       std::fprintf(stderr, "warning: running without single instance: %s\n", path.error().c_str());
                       return {};
                     }
                     auto message = this_start_message(app.launch_args());
                     auto claimed = claim_single_instance(*path, message, [&app, on_second_instance](InstanceMessage m) {
                       return hand_to_loop(app, on_second_instance, std::move(m));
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
