/*
 * Builds the path from the system directory Windows reports, so it holds on whatever drive Windows
 * is installed.
 */
#include <string>

#include "shell_rig.hpp"
#include "windows_rig.hpp"

namespace ruva::conformance {

std::u16string a_program_that_exits() {
  wchar_t folder[MAX_PATH] = {};
  UINT units = GetSystemDirectoryW(folder, MAX_PATH);
  std::u16string path(reinterpret_cast<const char16_t*>(folder), units);
  return path + u"\\cmd.exe";
}

}  // namespace ruva::conformance
