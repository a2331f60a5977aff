#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

BOOL WindowsApi::RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
  return ::RegisterHotKey(system_handle<::HWND>(hwnd), id, modifiers, vk);
}

BOOL WindowsApi::UnregisterHotKey(HWND hwnd, int id) { return ::UnregisterHotKey(system_handle<::HWND>(hwnd), id); }

}  // namespace ruva::win32::windows
