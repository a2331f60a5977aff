#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"
// windows_calls.hpp first: the shell's headers need the system's types.
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

namespace ruva::win32::windows {

namespace {
const ::KNOWNFOLDERID &folder_id(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::RoamingAppData:
      return FOLDERID_RoamingAppData;
    case KnownFolder::LocalAppData:
      return FOLDERID_LocalAppData;
    case KnownFolder::Downloads:
      return FOLDERID_Downloads;
  }
  return FOLDERID_RoamingAppData;
}
}  // namespace

std::intptr_t WindowsApi::ShellExecuteW(HWND owner, const std::u16string &verb, const std::u16string &file,
                                        const std::u16string &parameters, const std::u16string &directory, int show) {
  // An empty verb, parameter list or folder means "none": the default verb, no parameters, the
  // current folder.
  ::HINSTANCE result = ::ShellExecuteW(system_handle<::HWND>(owner), optional_wide(verb), wide(file),
                                       optional_wide(parameters), optional_wide(directory), show);
  return reinterpret_cast<std::intptr_t>(result);
}

HRESULT WindowsApi::SHGetKnownFolderPath(KnownFolder folder, std::u16string *path) {
  wchar_t *found = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(folder_id(folder), KF_FLAG_DEFAULT, nullptr, &found);
  // The system allocates the path even when it fails; it is freed either way.
  if (SUCCEEDED(hr)) *path = utf16(found);
  ::CoTaskMemFree(found);
  return hr;
}

}  // namespace ruva::win32::windows
