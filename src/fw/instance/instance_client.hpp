#pragma once
// The client side of the single instance: what a later start needs to hand its arguments to the
// running one. It depends on nothing but the standard library and util, so the small launcher
// can forward without loading the windowing toolkit.
#include <chrono>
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

// A message as it goes over the channel: its JSON body's length (4 bytes, big-endian), then the
// body {"args": [...], "cwd": "..."}.
std::string frame_instance_message(const InstanceMessage& message);
// The body read back; nothing for anything but an object with an array of strings "args" and a
// string "cwd".
std::optional<InstanceMessage> parse_instance_message(std::string_view body);

// Where the channel of the application `identifier` lives for this user. POSIX: the socket
// "<runtime folder>/<identifier>.sock" in $XDG_RUNTIME_DIR, else in a folder of the user's own
// (0700) in the temporary folder; a folder that another user owns or others may enter is refused.
// Windows: the named pipe "\\.\pipe\<identifier>.<user's SID>".
util::Result<std::filesystem::path> instance_socket_path(std::string_view identifier);

// The user this process runs as, as the channel names the users of its peers: the user id on
// POSIX, the SID's text on Windows.
std::string current_user_id();

// How often a start offers its message to a running instance that takes the connection but does not
// acknowledge (it may be ending, or still starting and not yet taking messages), and the pause between.
inline constexpr int kHandOverAttempts = 20;
inline constexpr std::chrono::milliseconds kHandOverPause{100};

// Hands `message` to an instance that already runs, without taking the claim lock or the channel:
// true once it acknowledged. False when none listens, or it did not answer in `attempts` tries; the
// start then goes on and claims in the component. A second start calls this before it sets up
// anything else, so forwarding costs a connect and never a display.
bool forward_to_running_instance(const std::filesystem::path& path, const InstanceMessage& message,
                                 int attempts = 1);

// The program's arguments as UTF-8 texts (as Windows hands them over): bytes that are not UTF-8
// become U+FFFD, so the launcher and the program read the same arguments.
std::vector<std::string> launch_arguments(int argc, char** argv);

// This process's arguments and working folder as the message a later start sends.
InstanceMessage this_start_message(std::vector<std::string> args);

}  // namespace ruva::fw
