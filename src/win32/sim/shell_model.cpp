/*
 * Stands in for the shell by recording what it is asked to open and by answering known-folder
 * lookups from a map seeded from the environment. It does not run the open handler itself but
 * passes it back for the caller to run.
 */
#include "win32/sim/shell_model.hpp"

#include <cstdlib>

#include "util/wtf8.hpp"

namespace ruva::win32::sim {

namespace {

std::u16string xdg_folder(const char* variable, const char* fallback_below_home) {
  // A variable set to nothing counts as unset. Without HOME either, the settings folder becomes
  // `/tmp/.config`.
  if (const char* set = std::getenv(variable); set && *set) return util::wtf8_to_utf16(set);
  const char* home = std::getenv("HOME");
  return util::wtf8_to_utf16(std::string(home && *home ? home : "/tmp") + "/" + fallback_below_home);
}
}  // namespace

ShellModel::ShellModel() {
  known_folders_[KnownFolder::RoamingAppData] = xdg_folder("XDG_CONFIG_HOME", ".config");
  known_folders_[KnownFolder::LocalAppData] = xdg_folder("XDG_DATA_HOME", ".local/share");
  known_folders_[KnownFolder::Downloads] = xdg_folder("XDG_DOWNLOAD_DIR", "Downloads");
}

std::intptr_t ShellModel::ShellExecuteW(const DesktopLock&, const std::u16string& verb, const std::u16string& file,
                                        const std::u16string& parameters, bool missing, OpenHandler& hand_on) {
  if (file.empty()) return static_cast<std::intptr_t>(kERROR_FILE_NOT_FOUND);
  // Recorded before the check for a missing file, so executions_ also holds failed calls while
  // opened_ does not.
  executions_.push_back(ShellExecution{verb, file, parameters});
  if (missing) return kSE_ERR_FNF;
  opened_.push_back(file);
  // Otherwise `hand_on` stays as the caller passed it.
  if (parameters.empty()) hand_on = handler_;
  return 42;  // any value above 32 is success
}

HRESULT ShellModel::SHGetKnownFolderPath(const DesktopLock&, KnownFolder folder, std::u16string* path) const {
  *path = known_folders_.at(folder);
  return kS_OK;
}

void ShellModel::set_known_folder(const DesktopLock&, KnownFolder folder, const std::string& path) {
  // As Windows allows, the folder's name may hold lone surrogates: they come as WTF-8.
  known_folders_[folder] = util::wtf8_to_utf16(path);
}

void ShellModel::set_open_handler(const DesktopLock&, OpenHandler handler) { handler_ = std::move(handler); }

}  // namespace ruva::win32::sim
