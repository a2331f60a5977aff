#pragma once
// Opening links, folders and programs with the shell.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ruva::platform {

// Opens a URL or path with its associated program. An empty target, or one with a NUL, is
// refused; a shell code of 32 or less is the failure "ShellExecuteW failed with code {n}".
util::Result<void> shell_open_target(std::string_view target);

// Starts a verified update package (an installer program). Install mode "quiet" runs it
// without any user interaction ("/S"); another mode shows the installer's own interface.
util::Result<void> start_update_installer(const std::filesystem::path& package, const std::string& install_mode);

}  // namespace ruva::platform
