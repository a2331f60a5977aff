#pragma once
// The client side of the single instance: what a later start needs to hand its arguments to the
// running one. It depends on nothing but the standard library and util, so the small launcher
// can forward without loading the windowing toolkit.
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace ruva::fw {

inline constexpr std::uint32_t kInstanceMessageLimit = 1024 * 1024;

struct InstanceMessage {
  std::vector<std::string> args;  // the program path first
  std::string working_dir;
};

// A message as it goes over the socket: its JSON body's length (4 bytes, big-endian), then the
// body {"args": [...], "cwd": "..."}.
std::string frame_instance_message(const InstanceMessage& message);
// The body read back; nothing for anything but an object with an array of strings "args" and a
// string "cwd".
std::optional<InstanceMessage> parse_instance_message(std::string_view body);

// "<runtime folder>/<identifier>.sock": $XDG_RUNTIME_DIR, else a folder of the user's own
// (0700) in the temporary folder; a folder that another user owns or others may enter is refused.
util::Result<std::filesystem::path> instance_socket_path(std::string_view identifier);

// Hands `message` to an instance that already runs, without taking the claim lock or the socket:
// true once it acknowledged. False when none listens or it does not answer; the start then goes
// on and claims in the component. A second start calls this before it sets up anything else, so
// forwarding costs a connect and never a display.
bool forward_to_running_instance(const std::filesystem::path& path, const InstanceMessage& message);

// The program's arguments as UTF-8 texts (as Windows hands them over): bytes that are not UTF-8
// become U+FFFD, so the launcher and the program read the same arguments.
std::vector<std::string> launch_arguments(int argc, char** argv);

// This process's arguments and working folder as the message a later start sends.
InstanceMessage this_start_message(std::vector<std::string> args);

// What the running instance's end shares with the client.
namespace instance_socket {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::string errno_text(const char* what);
// Bounds how long either side waits for the other.
void set_timeouts(int fd);
bool write_all(int fd, std::string_view data);
bool read_exact(int fd, char* data, std::size_t size);
util::Result<sockaddr_un> socket_address(const std::filesystem::path& path);
// Sends the message on a connected socket; true once the instance acknowledged it.
bool hand_over(int fd, const InstanceMessage& message);
inline constexpr char kAcknowledgement = 'A';

}  // namespace instance_socket

}  // namespace ruva::fw
