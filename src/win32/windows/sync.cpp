/*
 * Forwards event and wait calls, converting handles between the seam's and the system's types;
 * events are created unnamed with default security, and the caller closes each one through
 * CloseHandle when done.
 */
#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

HANDLE WindowsApi::CreateEventW(bool manual_reset, bool initial_state) {
  return seam_handle(::CreateEventW(nullptr, manual_reset, initial_state, nullptr));
}

BOOL WindowsApi::SetEvent(HANDLE event) { return ::SetEvent(system_handle<::HANDLE>(event)); }

BOOL WindowsApi::CloseHandle(HANDLE handle) { return ::CloseHandle(system_handle<::HANDLE>(handle)); }

DWORD WindowsApi::WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return ::WaitForSingleObject(system_handle<::HANDLE>(handle), milliseconds);
}

}  // namespace ruva::win32::windows
