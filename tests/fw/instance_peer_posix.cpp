/*
 * Gives a test its own folder for Unix sockets and a raw client for one of them. The folder lasts
 * as long as its ChannelPlace, which can also point XDG_RUNTIME_DIR at it and restores the earlier
 * value at the end. A RawPeer connects when built and reports failure through connected();
 * answer() comes last, because it shuts the sending side.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "fw/instance_peer.hpp"

namespace testing_support {

ChannelPlace::ChannelPlace() {
  std::random_device seed;
  folder_ = std::filesystem::temp_directory_path() / ("ruva-si-" + std::to_string(seed()));
  std::filesystem::create_directories(folder_);
}

ChannelPlace::~ChannelPlace() {
  if (runtime_folder_set_) {
    if (saved_runtime_folder_)
      ::setenv("XDG_RUNTIME_DIR", saved_runtime_folder_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }
  // With an error code, remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::filesystem::path ChannelPlace::channel(const std::string& name) const { return folder_ / name; }

void ChannelPlace::use_as_runtime_folder() {
  if (const char* saved = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_folder_ = saved;
  runtime_folder_set_ = true;
  ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
}

struct RawPeer::Os {
  int fd = -1;
  bool connected = false;
};

RawPeer::RawPeer(const std::filesystem::path& channel) : os_(std::make_unique<Os>()) {
  os_->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, channel.c_str(), sizeof address.sun_path - 1);
  os_->connected = ::connect(os_->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

RawPeer::~RawPeer() { ::close(os_->fd); }

bool RawPeer::connected() const { return os_->connected; }

// MSG_NOSIGNAL turns a closed connection into a false result; a SIGPIPE would end the test
// program.
bool RawPeer::send(const std::string& bytes) {
  return ::send(os_->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string RawPeer::answer() {
  ::shutdown(os_->fd, SHUT_WR);
  std::string answer;
  char c;
  while (::recv(os_->fd, &c, 1, 0) == 1) answer += c;
  return answer;
}

std::optional<char> RawPeer::peek() {
  char c = 0;
  if (::recv(os_->fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) != 1) return std::nullopt;
  return c;
}

}  // namespace testing_support
