#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

HANDLE WindowsApi::CreateEventW(bool manual_reset, bool initial_state) {
  return not_yet<HANDLE>();
}

BOOL WindowsApi::SetEvent(HANDLE event) { return not_yet<BOOL>(); }

BOOL WindowsApi::CloseHandle(HANDLE handle) { return not_yet<BOOL>(); }

DWORD WindowsApi::WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return not_yet<DWORD>();
}

} // namespace ruva::win32::windows
