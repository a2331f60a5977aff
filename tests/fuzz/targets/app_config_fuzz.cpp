// The application configuration (parse_app_config) and its "updater" entry
// (read_updater_settings): a malformed one is the module's error, never an exception.
#include "fuzz_target.hpp"
#include "fw/config.hpp"
#include "fw/updater.hpp"

using namespace ruva;

FUZZ_TARGET {
  auto text = fuzz::text(data, size);
  auto context = fw::parse_app_config(text);
  if (context) {
    FUZZ_CHECK(context->config_json == text);
    // What the configuration grants is exactly its permission groups, nothing by default.
    FUZZ_CHECK(!context->permissions.permits("", "") || !context->permissions.grants().empty());
  } else {
    FUZZ_CHECK(!context.error().empty());
  }
  auto settings = fw::read_updater_settings(text);
  if (!settings) FUZZ_CHECK(!settings.error().empty());
  return 0;
}
