#include "app/generated_context.hpp"

#include "app/embedded_config.hpp"
#include "fw/config.hpp"
#include "util/panic.hpp"

namespace ruva::app {

fw::Context generated_context() {
  auto context = fw::parse_app_config(kEmbeddedAppConfig);
  if (!context) util::panic("the embedded application configuration is malformed: " + context.error());
  return std::move(*context);
}

}  // namespace ruva::app
