#include <vector>

#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

UINT WindowsApi::SendInput(std::span<const INPUT> inputs) {
  std::vector<::INPUT> events(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    events[i].type = inputs[i].type;
    events[i].ki.wVk = inputs[i].ki.wVk;
    events[i].ki.wScan = inputs[i].ki.wScan;
    events[i].ki.dwFlags = inputs[i].ki.dwFlags;
    events[i].ki.time = inputs[i].ki.time;
    events[i].ki.dwExtraInfo = inputs[i].ki.dwExtraInfo;
  }
  // An empty batch goes to the system too, so the caller gets its own error for it.
  return ::SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(::INPUT));
}

SHORT WindowsApi::GetAsyncKeyState(int vk) { return ::GetAsyncKeyState(vk); }

UINT WindowsApi::MapVirtualKeyExW(UINT code, UINT map_type, HKL layout) {
  return ::MapVirtualKeyExW(code, map_type, system_handle<::HKL>(layout));
}

HKL WindowsApi::GetKeyboardLayout(DWORD thread_id) { return seam_handle(::GetKeyboardLayout(thread_id)); }

}  // namespace ruva::win32::windows
