#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

HHOOK WindowsApi::SetWindowsHookExW(int id, HOOKPROC proc, HMODULE module,
                                    DWORD thread_id) {
  return not_yet<HHOOK>();
}

LRESULT WindowsApi::CallNextHookEx(HHOOK hook, int code, WPARAM w, LPARAM l) {
  return not_yet<LRESULT>();
}

BOOL WindowsApi::UnhookWindowsHookEx(HHOOK hook) { return not_yet<BOOL>(); }

} // namespace ruva::win32::windows
