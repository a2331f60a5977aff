#include "fw/gtk/bridge_messages.hpp"

#include <fmt/format.h>

#include "util/base64.hpp"
#include "util/json.hpp"

namespace ruva::fw::gtk {

namespace {
// The id of a message that cannot be read whole, when it leads the message as the pages write
// it ({"id":n,...}), so that the refusal still settles the page's call.
std::string leading_id(std::string_view text) {
  auto skip_space = [&](std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
  };
  std::size_t at = skip_space(0);
  if (at >= text.size() || text[at] != '{') return "null";
  at = skip_space(at + 1);
  if (text.substr(at, 4) != "\"id\"") return "null";
  at = skip_space(at + 4);
  if (at >= text.size() || text[at] != ':') return "null";
  at = skip_space(at + 1);
  std::size_t start = at;
  if (at < text.size() && text[at] == '-') ++at;
  std::size_t digits = at;
  while (at < text.size() && at - digits < 19 && text[at] >= '0' && text[at] <= '9') ++at;
  if (at == digits || (text[digits] == '0' && at - digits > 1)) return "null";
  std::size_t after = skip_space(at);
  if (after >= text.size() || (text[after] != ',' && text[after] != '}')) return "null";
  return std::string(text.substr(start, at - start));
}

// The reader's fault in words of our own, the same whichever JSON library reads.
std::string json_fault(const std::string& error) {
  if (error.starts_with("duplicate key")) return error;
  if (error.find("surrogate") != std::string::npos) return "a lone surrogate escape in a string";
  return "not JSON";
}
}  // namespace

std::expected<BridgeMessage, BridgeError> read_bridge_message(std::string_view text, std::size_t max_bytes) {
  auto refuse = [](std::string id, std::string why) { return std::unexpected(BridgeError{std::move(id), std::move(why)}); };
  if (text.size() > max_bytes)
    return refuse(leading_id(text), fmt::format("message too large: {} bytes, at most {}", text.size(), max_bytes));
  auto parsed = util::parse_json(text);
  if (!parsed) return refuse(leading_id(text), "malformed message: " + json_fault(parsed.error()));
  const auto& m = *parsed;
  if (!m.is_object()) return refuse("null", "malformed message: not an object");
  auto id = m.find("id");
  if (id == m.end() || !id->is_number_integer()) return refuse("null", "malformed message: no numeric \"id\"");
  std::string id_json = util::to_json_text(*id);
  auto cmd = m.find("cmd");
  if (cmd == m.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return refuse(id_json, "malformed message: no \"cmd\" text");
  BridgeMessage out{id_json, cmd->get<std::string>(), std::string("{}")};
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
  if (const auto* json = std::get_if<std::string>(&reply))
    return "{\"id\":" + id_json + ",\"ok\":true,\"result\":" + (json->empty() ? std::string("null") : *json) + "}";
  if (const auto* raw = std::get_if<RawPayload>(&reply))
    return "{\"id\":" + id_json + ",\"ok\":true,\"raw\":\"" + util::base64_encode(raw->bytes) + "\"}";
  return bridge_error_reply(id_json, std::get<Rejection>(reply).text);
}

std::string bridge_error_reply(const std::string& id_json, const std::string& text) {
  return "{\"id\":" + id_json + ",\"ok\":false,\"error\":" + util::to_json_text(util::Json(text)) + "}";
}

}  // namespace ruva::fw::gtk
