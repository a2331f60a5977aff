/*
 * Turns a page's JSON text into a checked command with its body, and turns the outcome back into
 * JSON text. The id travels as JSON text from the request through either a BridgeMessage or a
 * BridgeError into the reply, so the page can match the answer to its call. Checks run from the
 * outside in: size, syntax, shape, id, command, body.
 */
#include "fw/gtk/bridge_messages.hpp"

#include <fmt/format.h>

#include "util/base64.hpp"
#include "util/json.hpp"

namespace ruva::fw::gtk {

namespace {
// The id of a message that cannot be read whole, so that the refusal still settles the page's call.
std::string readable_id(std::string_view text) {
  auto id = util::top_level_id(text);
  return id ? std::to_string(*id) : std::string("null");
}

// The reader's fault in words of our own, the same whichever JSON library reads.
std::string json_fault(const std::string& error) {
  // Only this fault is passed on in the reader's words; the others become one fixed text.
  if (error.starts_with("duplicate key")) return error;
  return "not JSON";
}
}  // namespace

std::expected<BridgeMessage, BridgeError> read_bridge_message(std::string_view text, std::size_t max_bytes) {
  auto refuse = [](std::string id, std::string why) { return std::unexpected(BridgeError{std::move(id), std::move(why)}); };
  // Checked before parsing, so an oversized message costs no full parse; exactly max_bytes is
  // still accepted.
  if (text.size() > max_bytes)
    return refuse(readable_id(text), fmt::format("message too large: {} bytes, at most {}", text.size(), max_bytes));
  auto parsed = util::parse_json(text);
  if (!parsed) return refuse(readable_id(text), "malformed message: " + json_fault(parsed.error()));
  const auto& m = *parsed;
  if (!m.is_object()) return refuse("null", "malformed message: not an object");
  auto id = m.find("id");
  // An id such as 1.5 or "7" is refused too, and the refusal then carries null. Later refusals can
  // name the id.
  if (id == m.end() || !id->is_number_integer()) return refuse("null", "malformed message: no numeric \"id\"");
  std::string id_json = util::to_json_text(*id);
  auto cmd = m.find("cmd");
  if (cmd == m.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return refuse(id_json, "malformed message: no \"cmd\" text");
  // The body starts as an empty object, so a command sent without arguments still gets valid JSON.
  BridgeMessage out{id_json, cmd->get<std::string>(), std::string("{}")};
  // "raw" wins over "args": when both are present the arguments are not looked at, and "headers"
  // counts only beside "raw".
  if (auto raw = m.find("raw"); raw != m.end()) {
    if (!raw->is_string()) return refuse(id_json, "malformed message: \"raw\" is not Base64 text");
    auto bytes = util::base64_decode(raw->get_ref<const std::string&>());
    if (!bytes) return refuse(id_json, "malformed message: \"raw\" is not Base64 text");
    RawPayload payload{std::move(*bytes), {}};
    if (auto headers = m.find("headers"); headers != m.end()) {
      if (!headers->is_object()) return refuse(id_json, "malformed message: \"headers\" is not an object");
      for (const auto& [name, value] : headers->items()) {
        if (!value.is_string()) return refuse(id_json, "malformed message: header " + name + " is not text");
        payload.headers[name] = value.get<std::string>();
      }
    }
    out.body = std::move(payload);
  } else if (auto args = m.find("args"); args != m.end()) {
    if (!args->is_object()) return refuse(id_json, "malformed message: \"args\" is not an object");
    out.body = util::to_json_text(*args);
  }
  return out;
}

std::string bridge_reply(const std::string& id_json, const InvokeReply& reply) {
  // The result is inserted as it stands, so it must already be JSON text. An empty string stands
  // for no value: id 7 gives {"id":7,"ok":true,"result":null}.
  if (const auto* json = std::get_if<std::string>(&reply))
    return "{\"id\":" + id_json + ",\"ok\":true,\"result\":" + (json->empty() ? std::string("null") : *json) + "}";
  // Base64 has no character that JSON must escape, so plain quotes are enough. Only the bytes are
  // sent, not the payload's headers.
  if (const auto* raw = std::get_if<RawPayload>(&reply))
    return "{\"id\":" + id_json + ",\"ok\":true,\"raw\":\"" + util::base64_encode(raw->bytes) + "\"}";
  const auto& rejection = std::get<Rejection>(reply);
  return bridge_error_reply(id_json, rejection.text, rejection.code);
}

std::string bridge_error_reply(const std::string& id_json, const std::string& text, const std::string& code) {
  // The text goes through the JSON writer, which adds the quotes and escapes; quotes or line
  // breaks in an error would otherwise break the reply.
  std::string out = "{\"id\":" + id_json + ",\"ok\":false,\"error\":" + util::to_json_text(util::Json(text));
  if (!code.empty()) out += ",\"code\":" + util::to_json_text(util::Json(code));
  return out + "}";
}

}  // namespace ruva::fw::gtk
