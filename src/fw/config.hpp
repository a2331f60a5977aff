#pragma once
// Reading the application configuration (JSON) into the framework's Context.
#include <string_view>

#include "fw/types.hpp"
#include "util/result.hpp"

namespace ruva::fw {

util::Result<Context> parse_app_config(std::string_view json_text);

}  // namespace ruva::fw
