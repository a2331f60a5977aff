#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

std::intptr_t WindowsApi::ShellExecuteW(HWND owner, const std::u16string &verb,
                                        const std::u16string &file,
                                        const std::u16string &parameters,
                                        const std::u16string &directory,
                                        int show) {
  return not_yet<std::intptr_t>();
}

HRESULT WindowsApi::SHGetKnownFolderPath(KnownFolder folder,
                                         std::u16string *path) {
  return not_yet<HRESULT>();
}

} // namespace ruva::win32::windows
