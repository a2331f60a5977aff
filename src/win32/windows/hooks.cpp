#include <type_traits>

#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

// The seam's hook procedure is the system's: the same arguments and result, and x64 has one
// calling convention, so the pointer is handed over as it is.
static_assert(std::is_same_v<WPARAM, ::WPARAM> && std::is_same_v<LPARAM, ::LPARAM> &&
              std::is_same_v<LRESULT, ::LRESULT>);

HHOOK WindowsApi::SetWindowsHookExW(int id, HOOKPROC proc, HMODULE module, DWORD thread_id) {
  return seam_handle(::SetWindowsHookExW(id, proc, system_handle<::HINSTANCE>(module), thread_id));
}

LRESULT WindowsApi::CallNextHookEx(HHOOK hook, int code, WPARAM w, LPARAM l) {
  return ::CallNextHookEx(system_handle<::HHOOK>(hook), code, w, l);
}

BOOL WindowsApi::UnhookWindowsHookEx(HHOOK hook) { return ::UnhookWindowsHookEx(system_handle<::HHOOK>(hook)); }

DWORD WindowsApi::GetTickCount() { return ::GetTickCount(); }

}  // namespace ruva::win32::windows
