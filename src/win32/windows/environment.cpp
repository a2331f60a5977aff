#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

DWORD WindowsApi::GetEnvironmentVariableW(const std::u16string &name,
                                          std::u16string &value) {
  return not_yet<DWORD>();
}

} // namespace ruva::win32::windows
