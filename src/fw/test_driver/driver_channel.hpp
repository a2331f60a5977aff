#pragma once
// fw/test_driver: the bounds every backend's test driver channel keeps while its listener has not
// proved the key (any local user may be that listener), and the connect that keeps to them.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "util/result.hpp"

struct sockaddr;

namespace ruva::fw {

// The most a channel reads before the listener's answer line ended. An answer is under a hundred
// bytes: a listener that sends more is not answering, and what it sends must not grow the program.
inline constexpr std::size_t kDriverAnswerLineLimit = 4096;
// How long the listener has to answer the challenge.
inline constexpr std::chrono::seconds kDriverAnswerTimeLimit{30};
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
