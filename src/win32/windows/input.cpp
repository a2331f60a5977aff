#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

UINT WindowsApi::SendInput(std::span<const INPUT> inputs) {
  return not_yet<UINT>();
}

SHORT WindowsApi::GetAsyncKeyState(int vk) { return not_yet<SHORT>(); }

UINT WindowsApi::MapVirtualKeyExW(UINT code, UINT map_type, HKL layout) {
  return not_yet<UINT>();
}

HKL WindowsApi::GetKeyboardLayout(DWORD thread_id) { return not_yet<HKL>(); }

} // namespace ruva::win32::windows
