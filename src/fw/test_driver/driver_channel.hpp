#pragma once
// fw/test_driver: the bounds every backend's test driver channel keeps while its listener has not
// proved the key (any local user may be that listener), and the connect that keeps to them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "util/result.hpp"

struct sockaddr;

namespace ruva::fw {

// The most a channel reads before the listener's answer line ended. An answer is under a hundred
// bytes: a listener that sends more is not answering, and what it sends must not grow the program.
inline constexpr std::size_t kDriverAnswerLineLimit = 4096;
// How long the listener has to answer the challenge: the whole wait for its answer line, however it
// arrives (a listener that sends one byte at a time gains nothing).
inline constexpr std::chrono::seconds kDriverAnswerTimeLimit{30};
// The limit in force: kDriverAnswerTimeLimit unless a test shortened it.
std::chrono::milliseconds driver_answer_time_limit();
// Test switch: channels that start the handshake from now on keep `limit` (nothing: the default).
void set_driver_answer_time_limit_for_tests(std::optional<std::chrono::milliseconds> limit);
// How long connecting may hold the thread that connects (the program's start). A loopback listener
// takes a connection at once; one whose accept queue is full has the system retry for two minutes.
inline constexpr std::chrono::seconds kDriverConnectLimit{2};

// SOCKET on Windows, a file descriptor elsewhere.
#ifdef _WIN32
using DriverSocket = std::uintptr_t;
#else
using DriverSocket = int;
#endif

// A new stream socket connected to `address` within kDriverConnectLimit, in blocking mode; else
// why not. On Windows the socket library must have been started.
util::Result<DriverSocket> connect_driver_socket(const sockaddr* address, int address_size);

}  // namespace ruva::fw
