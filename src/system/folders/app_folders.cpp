/*
 * Asks the shell for a known folder and appends the application's identifier, passing a failed
 * lookup on to the caller.
 */
#include "system/folders/app_folders.hpp"

#include <fmt/format.h>

#include "util/file.hpp"
#include "util/utf.hpp"
#include "util/wtf8.hpp"

namespace ruva::system::folders {

util::Result<std::filesystem::path> known_folder(win32::KnownFolder folder) {
  std::u16string path;
  auto hr = win32::shell().SHGetKnownFolderPath(folder, &path);
  // The cast to unsigned prints a failure in its usual form, such as 0x80070002, where the signed
  // value would give -7FF8FFFE.
  if (hr != win32::kS_OK)
    return util::fail(fmt::format("the known folder could not be resolved (HRESULT 0x{:08X})", static_cast<std::uint32_t>(hr)));
  // The folder's own name, lone surrogates included: the profile lives there.
  return util::path_from_utf8(util::utf16_to_wtf8(path));
}

util::Result<std::filesystem::path> app_folder(win32::KnownFolder folder, std::string_view identifier) {
  return RUVA_TRY(known_folder(folder)) / std::string(identifier);
}

}  // namespace ruva::system::folders
