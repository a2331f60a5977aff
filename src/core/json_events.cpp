/*
 * Turns an event name and a JSON payload into the text form the framework's emit takes. A payload
 * that fails to serialise becomes an error result and nothing is emitted; unit events skip
 * serialising and send the literal null.
 */
#include "core/json_events.hpp"

namespace ruva::core {

util::Result<EmitArgs> json_emit_args(std::string_view event, const util::Json& payload) {
  std::string text;
  try {
    text = payload.dump();
  } catch (const util::Json::exception& e) {
    return util::fail(e.what());
  }
  return EmitArgs{std::string(event), std::move(text)};
}

util::Result<void> emit_json_event(fw::App& app, std::string_view event, const util::Json& payload) {
  auto args = RUVA_TRY(json_emit_args(event, payload));
  return app.emit(args.event, args.payload_json);
}

util::Result<void> emit_unit_event(fw::App& app, std::string_view event) {
  return app.emit(std::string(event), "null");
}

}  // namespace ruva::core
