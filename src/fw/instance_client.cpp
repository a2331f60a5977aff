/*
 * Packs a start's arguments and working folder into one message and passes it over a Unix socket
 * to an instance that already runs. The caller builds the message, derives the socket path from
 * the application identifier, then connects, sends the framed JSON and waits for a one-byte
 * answer. Parsing is the reverse of framing, for the end that receives. No state is kept between
 * calls, and a failed hand-over comes back as plain false.
 */
#include "fw/instance_client.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "util/json.hpp"
#include "util/utf.hpp"

namespace ruva::fw {

namespace {

// How long one side waits for the other: a peer that sends nothing, a second start waiting for
// its acknowledgement.
constexpr auto kPeerTimeout = std::chrono::seconds(10);

// Makes the folder if needed and returns it. With `strict`, it must also belong to the effective
// user with no group or other bits: mode 0750 gives 0750 & 077 = 050 and is refused.
util::Result<std::filesystem::path> own_folder(const std::filesystem::path& folder, bool strict) {
  if (!strict) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  // EEXIST is no failure here: the checks below decide whether an existing entry will do.
  if (::mkdir(folder.c_str(), 0700) < 0 && errno != EEXIST) return util::fail(instance_socket::errno_text(folder.c_str()));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link planted under this name fails the folder test
  // instead of leading elsewhere.
  if (::lstat(folder.c_str(), &st) < 0) return util::fail(instance_socket::errno_text(folder.c_str()));
  if (!S_ISDIR(st.st_mode)) return util::fail(folder.string() + " is not a folder");
  // In a shared temporary folder anyone could have made it first: only our own, closed folder serves.
  if (strict && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0))
    return util::fail(folder.string() + " belongs to another user or is open to others");
  return folder;
}

}  // namespace

namespace instance_socket {

void set_timeouts(int fd) {
  timeval tv{};
  tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kPeerTimeout).count();
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads errno, so call it before anything else can change it.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into
    // an error return instead of a SIGPIPE that would end the process.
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
    // Zero means the peer closed early; a timeout arrives as a negative result. Either way `data`
    // may be partly filled.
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
  // The path needs room for its ending NUL, so a length equal to the array's size is already too
  // long.
  if (text.size() >= sizeof address.sun_path) return util::fail("the socket path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Sends the message on a connected socket; true once the instance acknowledged it.
bool hand_over(int fd, const InstanceMessage& message) {
  // Set before the first write, so that a stuck instance cannot hold up this start forever.
  set_timeouts(fd);
  if (!write_all(fd, frame_instance_message(message))) return false;
  char answer = 0;
  return read_exact(fd, &answer, 1) && answer == kAcknowledgement;
}

}  // namespace instance_socket

using namespace instance_socket;

std::string frame_instance_message(const InstanceMessage& message) {
  util::Json body = {{"args", message.args}, {"cwd", message.working_dir}};
  auto text = util::to_json_text(body);
  auto size = static_cast<std::uint32_t>(text.size());
  // Highest byte first: a body of 300 bytes gets the prefix 0, 0, 1, 44. The braces build the
  // string from single characters, so zero bytes stay in it.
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
    // One argument of another type rejects the whole message, so no shortened list gets through.
    if (!arg.is_string()) return std::nullopt;
    message.args.push_back(arg.get<std::string>());
  }
  message.working_dir = cwd->get<std::string>();
  return message;
}

util::Result<std::filesystem::path> instance_socket_path(std::string_view identifier) {
  // A slash would move the socket out of the chosen folder.
  if (identifier.empty() || identifier.find('/') != std::string_view::npos)
    return util::fail("the application identifier cannot name a socket");
  std::filesystem::path folder;
  // An empty variable counts as unset. Without it, identifier "demo" and user 1000 give
  // /tmp/demo-1000/demo.sock when the temporary folder is /tmp.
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

bool forward_to_running_instance(const std::filesystem::path& path, const InstanceMessage& message) {
  auto address = socket_address(path);
  if (!address) return false;
  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.get() < 0) return false;
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return false;
  return hand_over(client.get(), message);
}

std::vector<std::string> launch_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(util::utf8_lossy(argv[i]));
  return args;
}

InstanceMessage this_start_message(std::vector<std::string> args) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // An unreadable working folder is sent as an empty text rather than stopping the start.
  return InstanceMessage{std::move(args), ec ? std::string() : cwd.string()};
}

}  // namespace ruva::fw
