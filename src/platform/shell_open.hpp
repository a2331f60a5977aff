#pragma once
// Opening links and folders with the shell's associated program.
#include <string_view>

#include "util/result.hpp"

namespace ruva::platform {

// Any failure reads "The link could not be opened: " and the reason.
util::Result<void> shell_open_url(std::string_view url);
// Any failure reads "The folder could not be opened: " and the reason.
util::Result<void> open_folder_path(std::string_view path);

}  // namespace ruva::platform
