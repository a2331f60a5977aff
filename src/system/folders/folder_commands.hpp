#pragma once
// The about and settings pages' commands: the application's metadata, a folder picker, and
// opening the chosen, the configuration and the application-data folder with the shell.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/command_table.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace ruva::system::folders {

inline constexpr const char* kFolderDoesNotExist = "Folder does not exist.";

struct AppMetadata {
  std::string version;
  std::string build_date;
  std::string executable;
  std::string distribution_channel = "direct";
  std::string os = "windows";
  bool updater_enabled = false;  // the build has a release key
};

// The running executable's full path (unconvertible UTF-16 replaced by U+FFFD), or the system's
// message when it cannot be read.
util::Result<std::string> executable_path();
util::Result<AppMetadata> app_metadata(std::string version);
// The six keys in their order, in snake_case unlike other command results.
util::Json app_metadata_json(const AppMetadata& metadata);

// What the folder commands reach outside this subsystem: the shell's folder opener (its failure
// texts are the commands' failures) and the session store's data folder (its lookup failure is
// the dispatcher's missing-state refusal).
struct FolderServices {
  util::Result<void> (*open_folder)(std::string_view path) = nullptr;
  util::Result<std::filesystem::path> (*app_data_folder)(const fw::App& app) = nullptr;
};

// `app_metadata`, `pick_folder`, `open_folder`, `open_config_folder`, `get_app_data_path`,
// `open_app_data_folder`.
void register_folder_commands(core::CommandTable& table, FolderServices services);

}  // namespace ruva::system::folders
