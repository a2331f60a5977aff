#include "win32/windows/windows_calls.hpp"
// windows_calls.hpp keeps <windows.h> lean, which leaves COM out.
#include <objbase.h>

#include "win32/windows/windows_api.hpp"

namespace ruva::win32::windows {

HRESULT WindowsApi::CoInitializeEx(void* reserved, DWORD coinit) { return ::CoInitializeEx(reserved, coinit); }

void WindowsApi::CoUninitialize() { ::CoUninitialize(); }

}  // namespace ruva::win32::windows
