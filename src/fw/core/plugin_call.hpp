#pragma once
// One call of a component's framework command with its JSON arguments read (for the .cpp files
// of the components; it brings the JSON header along).
#include <cstdint>
#include <optional>
#include <string>

#include "fw/core/invocation.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace ruva::fw {

struct PluginCall {
  Responder responder;
  std::string label;
  std::string command;
  util::Json args;

  // Reads the arguments: an object of JSON text (empty text counts as {}).
  static util::Result<PluginCall> read(const Invocation& invocation);

  void ok(const util::Json& value) const { responder.resolve_json(util::to_json_text(value)); }
  void fail(std::string text) const { responder.reject(std::move(text)); }

  // A resource id argument ("rid"): a non-negative integer.
  std::optional<std::uint64_t> rid() const;
  // "invalid args `{key}` for command {command}: {why}"
  std::string invalid(const char* key, const char* why) const;
};

}  // namespace ruva::fw
