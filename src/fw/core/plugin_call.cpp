/*
 * Turns a raw invocation into a call whose arguments are a JSON object, or into an error text when
 * the body is raw bytes, malformed JSON or another JSON type.
 */
#include "fw/core/plugin_call.hpp"

#include <fmt/format.h>

namespace ruva::fw {

util::Result<PluginCall> PluginCall::read(const Invocation& invocation) {
  const auto* text = std::get_if<std::string>(&invocation.body);
  if (!text) return util::fail(invocation.command + " takes JSON arguments");
  util::Json args = util::Json::object();
  if (!text->empty()) {
    auto parsed = util::parse_json(*text);
    if (!parsed) return util::fail("invalid args for command " + invocation.command + ": " + parsed.error());
    if (!parsed->is_object()) return util::fail("invalid args for command " + invocation.command + ": not an object");
    args = std::move(*parsed);
  }
  // The responder copy shares its state with the invocation's, so whichever answers first settles
  // the call.
  return PluginCall{invocation.responder, invocation.label, invocation.command, std::move(args)};
}

// A missing, negative, fractional or quoted id gives nothing rather than a converted number.
std::optional<std::uint64_t> PluginCall::rid() const {
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::string PluginCall::invalid(const char* key, const char* why) const {
  return fmt::format("invalid args `{}` for command {}: {}", key, command, why);
}

}  // namespace ruva::fw
