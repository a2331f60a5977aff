// The application configuration (parse_app_config) and its "updater" entry
// (read_updater_settings): a malformed one is the module's error, never an exception.
#include "fuzz_target.hpp"
#include "fw/config/config.hpp"
#include "fw/update/updater.hpp"
#include "util/json.hpp"

using namespace ruva;

FUZZ_TARGET {
  auto text = fuzz::text(data, size);
  auto context = fw::parse_app_config(text);
  if (context) {
    FUZZ_CHECK(context->config_json == text);
    // Every window entry, every scheme, and one grant per command and window pattern of each group.
    auto config = util::parse_json(text);
    FUZZ_CHECK(config && config->is_object());
    std::size_t grants = 0;
    for (const auto& group : config->value("permissions", util::Json::array()))
      grants += group.at("commands").size() * group.at("windows").size();
    FUZZ_CHECK(context->permissions.grants().size() == grants);
    FUZZ_CHECK(context->windows.size() == config->value("windows", util::Json::array()).size());
    FUZZ_CHECK(context->deep_link_schemes.size() ==
               config->value("deepLink", util::Json::object()).value("schemes", util::Json::array()).size());
  } else {
    FUZZ_CHECK(!context.error().empty());
  }
  auto settings = fw::read_updater_settings(text);
  if (!settings) FUZZ_CHECK(!settings.error().empty());
  return 0;
}
