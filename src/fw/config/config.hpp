#pragma once
// fw/config: the application configuration, and the key-value stores the pages and the back-end keep.
// Reading the application configuration (JSON) into the framework's Context.
#include <string_view>

#include "fw/core/types.hpp"
#include "util/result.hpp"

namespace ruva::fw {

util::Result<Context> parse_app_config(std::string_view json_text);

}  // namespace ruva::fw
