/*
 * Turns a start's arguments and working folder into a length-prefixed JSON message and offers it
 * to a listening instance. A try succeeds only when the whole frame is written and the
 * acknowledgement byte comes back. The parser handles the body alone, so its caller must strip the
 * four length bytes first.
 */
#include "fw/instance/instance_client.hpp"

#include "fw/instance/instance_channel.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"

namespace ruva::fw {

namespace instance_channel {

bool hand_over(Peer& peer, std::string_view framed_message) {
  if (!peer.write_all(framed_message)) return false;
  char answer = 0;
  return peer.read_exact(&answer, 1) && answer == kAcknowledgement;
}

}  // namespace instance_channel

std::string frame_instance_message(const InstanceMessage& message) {
  util::Json body = {{"args", message.args}, {"cwd", message.working_dir}};
  auto text = util::to_json_text(body);
  auto size = static_cast<std::uint32_t>(text.size());
  // High byte first: a 300-byte body gives 0, 0, 1, 44. The brace list keeps zero bytes, which a C
  // string would end at.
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
    // One non-string argument rejects the whole message, so positions never shift.
    if (!arg.is_string()) return std::nullopt;
    message.args.push_back(arg.get<std::string>());
  }
  message.working_dir = cwd->get<std::string>();
  return message;
}

bool forward_to_running_instance(const std::filesystem::path& path, const InstanceMessage& message, int attempts) {
  auto framed = frame_instance_message(message);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // No pause before the first try; 20 attempts sleep at most 19 times.
    if (attempt > 0) util::clock().sleep_for(kHandOverPause);
    // Each try connects afresh and resends the full frame.
    auto peer = instance_channel::connect(path);
    if (!peer || !*peer) return false;  // nobody listens
    if (instance_channel::hand_over(**peer, framed)) return true;
  }
  return false;
}

InstanceMessage this_start_message(std::vector<std::string> args) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // An unreadable working folder is sent as an empty string, which still parses.
  if (ec) return InstanceMessage{std::move(args), {}};
  auto text = cwd.u8string();
  return InstanceMessage{std::move(args), std::string(text.begin(), text.end())};
}

}  // namespace ruva::fw
