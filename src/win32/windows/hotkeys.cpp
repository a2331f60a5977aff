#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

BOOL WindowsApi::RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
  return not_yet<BOOL>();
}

BOOL WindowsApi::UnregisterHotKey(HWND hwnd, int id) { return not_yet<BOOL>(); }

} // namespace ruva::win32::windows
