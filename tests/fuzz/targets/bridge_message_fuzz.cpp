// What a page sends the back-end: one text message per call (read_bridge_message), whose
// arguments the commands then read (PluginCall::read). The first byte picks the size limit.
#include <string>

#include "fuzz_target.hpp"
#include "fw/core/plugin_call.hpp"
#include "fw/gtk/bridge_messages.hpp"
#include "util/json.hpp"

using namespace ruva;

namespace {
// An id the back-end echoes must be JSON the page reads back: a number, or null.
void check_id(const std::string& id_json) {
  auto id = util::parse_json(id_json);
  FUZZ_CHECK(id && (id->is_number() || id->is_null()));
}

void check_reply(const std::string& reply_text, const std::string& id_json) {
  auto reply = util::parse_json(reply_text);
  FUZZ_CHECK(reply && reply->is_object() && reply->contains("id") && reply->contains("ok"));
  FUZZ_CHECK(util::to_json_text((*reply)["id"]) == util::to_json_text(*util::parse_json(id_json)));
}
}  // namespace

FUZZ_TARGET {
  if (size == 0) return 0;
  std::size_t limit = data[0] < 128 ? size : data[0] - 128;
  auto text = fuzz::text(data + 1, size - 1);
  auto message = fw::gtk::read_bridge_message(text, limit);
  if (!message) {
    FUZZ_CHECK(!message.error().text.empty());
    check_id(message.error().id_json);
    check_reply(fw::gtk::bridge_error_reply(message.error().id_json, message.error().text), message.error().id_json);
    return 0;
  }
  FUZZ_CHECK(text.size() <= limit);
  FUZZ_CHECK(!message->command.empty());
  check_id(message->id_json);
  FUZZ_CHECK(util::parse_json(message->id_json)->is_number_integer());
  check_reply(fw::gtk::bridge_reply(message->id_json, fw::InvokeReply(std::string("{\"a\":1}"))), message->id_json);
  check_reply(fw::gtk::bridge_error_reply(message->id_json, std::string(text)), message->id_json);

  if (auto* raw = std::get_if<fw::RawPayload>(&message->body)) {
    check_reply(fw::gtk::bridge_reply(message->id_json, fw::InvokeReply(*raw)), message->id_json);
    return 0;
  }
  // JSON arguments: an object whose text reads back to itself, and that a command reads.
  const auto& args_text = std::get<std::string>(message->body);
  auto args = util::parse_json(args_text);
  FUZZ_CHECK(args && args->is_object());
  FUZZ_CHECK(util::to_json_text(*args) == args_text);
  std::string answered;
  fw::Invocation invocation{"main", message->command, message->body,
                            fw::Responder([&](fw::InvokeReply reply) { answered = std::get<std::string>(reply); })};
  auto call = fw::PluginCall::read(invocation);
  FUZZ_CHECK(call.has_value());
  FUZZ_CHECK(call->command == message->command);
  if (auto rid = call->rid()) FUZZ_CHECK(call->args["rid"].is_number_unsigned());
  call->ok(call->args);
  FUZZ_CHECK(answered == args_text);
  return 0;
}
