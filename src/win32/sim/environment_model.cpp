/*
 * Looks a variable up by folded name, first among the scenario's changes, then among the standard
 * values, which are worked out anew at each lookup. The result is the length in UTF-16 units, and
 * the last error is set whether or not the variable exists.
 */
#include "win32/sim/environment_model.hpp"

#include <filesystem>

#include "util/utf.hpp"
#include "win32/sim/names.hpp"
#include "win32/sim/threads_model.hpp"

namespace ruva::win32::sim {

std::optional<std::u16string> EnvironmentModel::standard_value(const DesktopLock& lock,
                                                               const std::u16string& folded_name) const {
  std::u16string folder;
  // If the shell cannot give the folder, control falls through to the end and the variable counts
  // as not set.
  if (folded_name == u"appdata" && shell_.SHGetKnownFolderPath(lock, KnownFolder::RoamingAppData, &folder) == kS_OK)
    return folder;
  if (folded_name == u"localappdata" && shell_.SHGetKnownFolderPath(lock, KnownFolder::LocalAppData, &folder) == kS_OK)
    return folder;
  if (folded_name == u"temp" || folded_name == u"tmp") {
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (!ec) return util::utf8_to_utf16(temp.string()).value_or(u"");
  }
  return std::nullopt;
}

DWORD EnvironmentModel::GetEnvironmentVariableW(const DesktopLock& lock, const std::u16string& name,
                                                std::u16string& value) const {
  auto folded = fold_case(name);
  std::optional<std::u16string> found;
  // A stored nothing marks a removed variable. It still ends the search, so removing APPDATA hides
  // the shell's folder too.
  if (auto it = changed_.find(folded); it != changed_.end()) found = it->second;
  else found = standard_value(lock, folded);
  // An empty variable reads as 0 units too, as on Windows; only the last error tells them apart.
  if (!found) {
    ThreadsModel::set_last_error(kERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  value = *found;
  // Needed on success as well: a stale error would make an empty variable look missing.
  ThreadsModel::set_last_error(kERROR_SUCCESS);
  return static_cast<DWORD>(found->size());
}

void EnvironmentModel::set(const DesktopLock&, const std::u16string& name, std::optional<std::u16string> value) {
  changed_[fold_case(name)] = std::move(value);
}

}  // namespace ruva::win32::sim
