#pragma once
// Events with a JSON payload: serialised once, then delivered to every window and back-end listener.
#include <string>
#include <string_view>

#include "fw/core/app.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace ruva::core {

struct EmitArgs {
  std::string event;
  std::string payload_json;
};
util::Result<EmitArgs> json_emit_args(std::string_view event, const util::Json& payload);
util::Result<void> emit_json_event(fw::App& app, std::string_view event, const util::Json& payload);
// An event without a payload (null) to every window, the sender's included, and every back-end
// listener; fails for a name the framework does not accept.
util::Result<void> emit_unit_event(fw::App& app, std::string_view event);

}  // namespace ruva::core
