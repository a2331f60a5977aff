#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

HRESULT WindowsApi::CoInitializeEx(void *reserved, DWORD coinit) {
  return not_yet<HRESULT>();
}

void WindowsApi::CoUninitialize() { return not_yet<void>(); }

} // namespace ruva::win32::windows
