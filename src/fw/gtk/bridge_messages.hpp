#pragma once
// The text messages between a page and the back-end (the page side is web/src/bridge/webviewHost.ts):
//   page -> back-end  {"id":n,"cmd":name,"args":{...}} | {"id":n,"cmd":name,"raw":base64,"headers":{...}}
//   back-end -> page  {"id":n,"ok":true,"result":value} | {"id":n,"ok":true,"raw":base64}
//                     {"id":n,"ok":false,"error":text[,"code":code]} | {"event":name,"payload":value}
#include <cstddef>
#include <string>
#include <string_view>

#include "fw/core/types.hpp"
#include "util/result.hpp"

namespace ruva::fw::gtk {

struct BridgeMessage {
  std::string id_json;  // the page's id as JSON text, echoed in the answer
  std::string command;
  InvokeBody body;      // the arguments as JSON text (key order kept), or raw bytes with headers
};

// Refuses messages over `max_bytes`, malformed JSON, and wrong shapes, with a text for the page.
// The error keeps the id when one could be read (`id_json` of the failure reply, else "null").
struct BridgeError {
  std::string id_json;
  std::string text;
};
std::expected<BridgeMessage, BridgeError> read_bridge_message(std::string_view text, std::size_t max_bytes);

std::string bridge_reply(const std::string& id_json, const InvokeReply& reply);
std::string bridge_error_reply(const std::string& id_json, const std::string& text, const std::string& code = {});

}  // namespace ruva::fw::gtk
