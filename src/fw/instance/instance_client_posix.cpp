// The single-instance channel on POSIX: a Unix-domain stream socket, a lock file beside it, and
// the peer's user from the socket's credentials.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "fw/instance/instance_channel.hpp"
#include "fw/instance/instance_client.hpp"
#include "util/utf.hpp"

namespace ruva::fw {

namespace instance_channel {

namespace {

// How long one side waits for the other: a peer that sends nothing, a second start waiting for
// its acknowledgement.
constexpr auto kPeerTimeout = std::chrono::seconds(10);

// Reads errno when called, so it has to run before any other call that could overwrite it. In the
// returns below it is evaluated before a local Fd closes its descriptor.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Sole owner of a descriptor, with -1 meaning none. Moving leaves -1 behind, so a descriptor is
// closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The limit applies to each send or recv, not to a whole message. When it runs out the call fails
// with EAGAIN, which write_all and read_exact report as false.
void set_timeouts(int fd) {
  timeval tv{};
  tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kPeerTimeout).count();
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A socket's address. A path longer than an address holds (a deep runtime folder) is reached
// through its folder, held open: "/proc/self/fd/N/name", which stays short. `folder` must outlive
// the bind or connect.
struct SocketAddress {
  sockaddr_un address{};
  Fd folder;
};

util::Result<SocketAddress> socket_address(const std::filesystem::path& path) {
  SocketAddress out;
  out.address.sun_family = AF_UNIX;
  std::string text = path.native();
  // The terminating zero needs room too, hence >=. With Linux's 108-byte sun_path, a path of 107
  // bytes is used directly and one of 108 goes through its folder.
  if (text.size() >= sizeof out.address.sun_path) {
    // O_PATH is enough here, since the descriptor only locates the folder and never reads it.
    out.folder = Fd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (out.folder.get() < 0) return util::fail(errno_text(path.parent_path()));
    text = "/proc/self/fd/" + std::to_string(out.folder.get()) + "/" + path.filename().native();
    if (text.size() >= sizeof out.address.sun_path) return util::fail("the socket name is too long: " + text);
  }
  std::memcpy(out.address.sun_path, text.c_str(), text.size() + 1);
  // Moving the Fd keeps its number, so the number already written into the "/proc/self/fd" text
  // stays right.
  return out;
}

class SocketPeer final : public Peer {
 public:
  explicit SocketPeer(int fd) : fd_(fd) { set_timeouts(fd); }

  bool write_all(std::string_view data) override {
    while (!data.empty()) {
      // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE and by default
      // end the program. A short send is normal; the loop goes on with the rest.
      auto n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // False means a timeout, an error, or a peer that closed early (recv returns 0), and part of
  // `data` may be filled by then. A size of 0 succeeds without touching the socket.
  bool read_exact(char* data, std::size_t size) override {
    while (size > 0) {
      auto n = ::recv(fd_.get(), data, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // The kernel recorded these credentials, so nothing the peer sends can alter them. The uid
  // becomes decimal text, 1000 giving "1000", the same form as current_user_id(), because serve()
  // compares the two as strings.
  std::optional<std::string> peer_user() override {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) < 0 || size != sizeof credentials)
      return std::nullopt;
    return std::to_string(credentials.uid);
  }

 private:
  Fd fd_;
};

class SocketListener final : public Listener {
 public:
  SocketListener(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  // The name goes first and the descriptor after it, since members are destroyed after this body.
  // A start arriving in between finds no file, which connect() treats as nobody listening.
  ~SocketListener() override { ::unlink(path_.c_str()); }

  std::unique_ptr<Peer> accept() override {
    for (;;) {
      int client = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) return std::make_unique<SocketPeer>(client);
      // A signal, or a client that gave up while queued, must not end the listener. Other errors
      // do, including the one that follows stop(), and the null result ends the listen loop.
      if (errno != EINTR && errno != ECONNABORTED) return nullptr;
    }
  }

  // Wakes the blocked accept, which then fails.
  void stop() override { ::shutdown(fd_.get(), SHUT_RDWR); }

 private:
  std::filesystem::path path_;
  Fd fd_;
};

// Holds an exclusive lock on the file beside the socket.
class LockFile final : public ClaimLock {
 public:
  explicit LockFile(int fd) : fd_(fd) {}

 private:
  void acquire() override {
    // A signal can interrupt the blocking wait, so it is taken up again.
    while (::flock(fd_.get(), LOCK_EX) < 0 && errno == EINTR) {
    }
  }
  // Only the lock is dropped; the file stays, so later starts lock the same one. Deleting it could
  // let two starts hold locks on different files of one name.
  void release() override { ::flock(fd_.get(), LOCK_UN); }

  Fd fd_;
};

util::Result<std::filesystem::path> own_folder(const std::filesystem::path& folder, bool strict) {
  // The error is ignored because the mkdir and lstat below decide whether the folder is usable.
  if (!strict) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  if (::mkdir(folder.c_str(), 0700) < 0 && errno != EEXIST) return util::fail(errno_text(folder));
  struct stat st {};
  // lstat does not follow a symbolic link in the last component, so a link planted under this name
  // is not taken for a folder. In strict mode, 0700 passes the mode test while 0750 fails, as 0750
  // & 077 is 050.
  if (::lstat(folder.c_str(), &st) < 0) return util::fail(errno_text(folder));
  if (!S_ISDIR(st.st_mode)) return util::fail(folder.string() + " is not a folder");
  // In a shared temporary folder anyone could have made it first: only our own, closed folder serves.
  if (strict && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0))
    return util::fail(folder.string() + " belongs to another user or is open to others");
  return folder;
}

}  // namespace

// Three outcomes: a peer, a null pointer when nobody listens (the caller may then claim the
// channel), or an error, which stops the claim.
util::Result<std::unique_ptr<Peer>> connect(const std::filesystem::path& path) {
  auto address = RUVA_TRY(socket_address(path));
  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.get() < 0) return util::fail(errno_text("socket"));
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address.address), sizeof address.address) == 0)
    return std::unique_ptr<Peer>(std::make_unique<SocketPeer>(client.release()));
  // Refused: a socket left by an instance that ended.
  if (errno == ECONNREFUSED || errno == ENOENT) return std::unique_ptr<Peer>();
  return util::fail(errno_text("connect"));
}

util::Result<std::unique_ptr<Listener>> listen(const std::filesystem::path& path) {
  auto address = RUVA_TRY(socket_address(path));
  // bind fails if the name exists, so a stale socket file has to go first. This would also remove
  // a live instance's name, so call it only under the claim lock and after connect() found nobody.
  if (::unlink(path.c_str()) < 0 && errno != ENOENT) return util::fail(errno_text("unlink"));
  Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (server.get() < 0) return util::fail(errno_text("socket"));
  if (::bind(server.get(), reinterpret_cast<const sockaddr*>(&address.address), sizeof address.address) < 0)
    return util::fail(errno_text("bind"));
  if (::listen(server.get(), 16) < 0) return util::fail(errno_text("listen"));
  // The listener keeps the original path for its unlink; the "/proc/self/fd" form dies with
  // `address`.
  return std::unique_ptr<Listener>(std::make_unique<SocketListener>(path, server.release()));
}

// Opens the file without locking it; the wait happens in acquire(). For "demo.sock" the file is
// "demo.sock.lock".
util::Result<std::unique_ptr<ClaimLock>> claim_lock(const std::filesystem::path& path) {
  auto lock_path = path.string() + ".lock";
  Fd lock_file(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock_file.get() < 0) return util::fail(errno_text(lock_path));
  return std::unique_ptr<ClaimLock>(std::make_unique<LockFile>(lock_file.release()));
}

}  // namespace instance_channel

// The result must be the same for each start by one user, or they would not meet. With uid 1000
// and identifier "demo", a runtime folder "/run/user/1000" gives "/run/user/1000/demo.sock";
// without one, "/tmp" gives "/tmp/demo-1000/demo.sock".
util::Result<std::filesystem::path> instance_socket_path(std::string_view identifier) {
  if (identifier.empty() || identifier.find('/') != std::string_view::npos)
    return util::fail("the application identifier cannot name a socket");
  std::filesystem::path folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    folder = RUVA_TRY(instance_channel::own_folder(runtime, false));
  } else {
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    folder = RUVA_TRY(instance_channel::own_folder(temp / (std::string(identifier) + "-" + std::to_string(::geteuid())), true));
  }
  return folder / (std::string(identifier) + ".sock");
}

std::string current_user_id() { return std::to_string(::geteuid()); }

std::vector<std::string> launch_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(util::utf8_lossy(argv[i]));
  return args;
}

}  // namespace ruva::fw
