/*
 * Parses the embedded configuration into the framework's Context, then fills in the default window
 * icon; a failed parse panics before the context is touched.
 */
#include "app/generated_context.hpp"

#include "app/embedded_config.hpp"
#include "app/window_icon.hpp"
#include "fw/config/config.hpp"
#include "util/panic.hpp"

namespace ruva::app {

fw::Context generated_context() {
  auto context = fw::parse_app_config(kEmbeddedAppConfig);
  if (!context) util::panic("the embedded application configuration is malformed: " + context.error());
  auto icon = embedded_window_icon_rgba();
  context->default_window_icon_rgba.assign(icon.begin(), icon.end());
  return std::move(*context);
}

}  // namespace ruva::app
