/*
 * Opens the test driver's connection within a bounded time and holds the time limit for the
 * listener's answer. The connect function exists once per platform with the same steps: create a
 * stream socket, make it non-blocking, start the connect, wait at most kDriverConnectLimit, ask
 * the socket for the error of a failed attempt and go back to blocking mode. A failure after the
 * socket exists closes it, so the caller owns a socket only on success. The answer limit is one
 * process-wide atomic value, so it may be set and read on different threads.
 */
#include "fw/test_driver/driver_channel.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>

#include "util/os_error.hpp"

namespace ruva::fw {

namespace {

std::atomic<std::int64_t> answer_limit_ms{0};  // 0: the default

std::string took_no_connection() {
  return "the listener took no connection within " + std::to_string(kDriverConnectLimit.count()) + " s";
}

}  // namespace

std::chrono::milliseconds driver_answer_time_limit() {
  const auto set = answer_limit_ms.load();
  return set > 0 ? std::chrono::milliseconds(set) : std::chrono::milliseconds(kDriverAnswerTimeLimit);
}

// A limit of 0 ms or less is stored as 1, because a stored 0 stands for the default of 30 s.
void set_driver_answer_time_limit_for_tests(std::optional<std::chrono::milliseconds> limit) {
  answer_limit_ms.store(limit ? std::max<std::int64_t>(1, limit->count()) : 0);
}

#ifdef _WIN32

util::Result<DriverSocket> connect_driver_socket(const sockaddr* address, int address_size) {
  SOCKET s = ::socket(address->sa_family, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return util::fail("no socket for the test driver");
  // The callers build the error text before this closes the socket, so closing cannot overwrite
  // the error code it is made from.
  auto fail = [s](std::string why) {
    ::closesocket(s);
    return util::fail(std::move(why));
  };
  auto os_error = [](int code) { return util::os_error_text(std::error_code(code, std::system_category())); };
  // Non-blocking while connecting, so the wait is ours to bound.
  u_long non_blocking = 1;
  if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) return fail(os_error(::WSAGetLastError()));
  if (::connect(s, address, address_size) != 0) {
    if (int error = ::WSAGetLastError(); error != WSAEWOULDBLOCK) return fail(os_error(error));
    // Winsock reports a completed connect in the write set and a failed one in the exception set,
    // so both are watched.
    fd_set connected, failed;
    FD_ZERO(&connected);
    FD_ZERO(&failed);
    FD_SET(s, &connected);
    FD_SET(s, &failed);
    timeval limit{.tv_sec = static_cast<long>(kDriverConnectLimit.count()), .tv_usec = 0};
    int ready = ::select(0, nullptr, &connected, &failed, &limit);
    if (ready == 0) return fail(took_no_connection());
    if (ready < 0) return fail(os_error(::WSAGetLastError()));
    if (FD_ISSET(s, &failed)) {
      int error = 0;
      int size = sizeof error;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
      return fail(os_error(error));
    }
  }
  u_long blocking = 0;
  if (::ioctlsocket(s, FIONBIO, &blocking) != 0) return fail(os_error(::WSAGetLastError()));
  return static_cast<DriverSocket>(s);
}

#else

util::Result<DriverSocket> connect_driver_socket(const sockaddr* address, int address_size) {
  int s = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return util::fail("no socket for the test driver");
  auto fail = [s](std::string why) {
    ::close(s);
    return util::fail(std::move(why));
  };
  // Non-blocking while connecting, so the wait is ours to bound.
  int flags = ::fcntl(s, F_GETFL);
  // The flags read here are put back at the end, which restores blocking mode and leaves the other
  // flags as they were.
  if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return fail(util::os_error_text(errno));
  if (::connect(s, address, static_cast<socklen_t>(address_size)) != 0) {
    // A Unix socket's listener with a full queue answers at once; a TCP one lets the SYN go unanswered.
    if (errno == EAGAIN) return fail("the listener takes no connection: its queue is full");
    if (errno != EINPROGRESS) return fail(util::os_error_text(errno));
    auto deadline = std::chrono::steady_clock::now() + kDriverConnectLimit;
    for (;;) {
      // Rounded up, so 0.4 ms left still gives a wait of 1 ms instead of 0, which would count as
      // expired. The fixed deadline keeps interrupted polls from lengthening the wait.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail(took_no_connection());
      pollfd connected{.fd = s, .events = POLLOUT, .revents = 0};
      int ready = ::poll(&connected, 1, static_cast<int>(left.count()));
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) return fail(util::os_error_text(errno));
    }
    // poll also returns for a refused connect, so only SO_ERROR tells success (0) from failure.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error != 0) return fail(util::os_error_text(error));
  }
  if (::fcntl(s, F_SETFL, flags) != 0) return fail(util::os_error_text(errno));
  return s;
}

#endif

}  // namespace ruva::fw
