#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

HWINEVENTHOOK WindowsApi::SetWinEventHook(DWORD event_min, DWORD event_max,
                                          HMODULE module, WINEVENTPROC callback,
                                          DWORD process_id, DWORD thread_id,
                                          DWORD flags) {
  return not_yet<HWINEVENTHOOK>();
}

BOOL WindowsApi::UnhookWinEvent(HWINEVENTHOOK hook) { return not_yet<BOOL>(); }

} // namespace ruva::win32::windows
