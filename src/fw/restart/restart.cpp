#include "fw/restart/restart.hpp"

#include "fw/core/app.hpp"

namespace ruva::fw {

Component process_component() {
  return Component{"process", [](App& app) -> util::Result<void> {
                     app.define_framework_command("plugin:process|restart", [](App& a, Invocation& invocation) {
                       invocation.responder.resolve_json("null");
                       a.restart();
                     });
                     return {};
                   }};
}

}  // namespace ruva::fw
