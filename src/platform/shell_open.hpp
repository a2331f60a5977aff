#pragma once
// Opening links and folders with the shell's associated program.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ruva::platform {

// Any failure reads "The link could not be opened: " and the reason.
util::Result<void> shell_open_url(std::string_view url);
// Any failure reads "The folder could not be opened: " and the reason.
util::Result<void> open_folder_path(std::string_view path);

// Starts a verified update package (an installer program). Install mode "quiet" runs it
// without any user interaction ("/S"); another mode shows the installer's own interface.
util::Result<void> start_update_installer(const std::filesystem::path& package, const std::string& install_mode);

}  // namespace ruva::platform
