#pragma once
// The program's per-user folders: the shell's known folder joined with the application
// identifier (roaming: settings, database, device id; local: the diagnostics log).
#include <filesystem>
#include <string_view>

#include "util/result.hpp"
#include "win32/shell.hpp"

namespace ruva::system::folders {

util::Result<std::filesystem::path> known_folder(win32::KnownFolder folder);
// The application's folder inside a known folder; not created here.
util::Result<std::filesystem::path> app_folder(win32::KnownFolder folder, std::string_view identifier);

}  // namespace ruva::system::folders
