#include <map>
#include <mutex>

#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

namespace {
// The system's callback carries no context, so each hook's seam callback is found by its handle.
// Out-of-context callbacks run inside the hooking thread's message wait, never before
// SetWinEventHook has returned the handle and it is in this table.
std::mutex callbacks_mutex;
std::map<::HWINEVENTHOOK, WINEVENTPROC>& callbacks() {
  static std::map<::HWINEVENTHOOK, WINEVENTPROC> table;
  return table;
}

void CALLBACK forward_event(::HWINEVENTHOOK hook, ::DWORD event, ::HWND hwnd, ::LONG id_object, ::LONG id_child,
                            ::DWORD event_thread, ::DWORD event_time) {
  WINEVENTPROC callback = nullptr;
  {
    std::lock_guard lock(callbacks_mutex);
    auto it = callbacks().find(hook);
    if (it != callbacks().end()) callback = it->second;
  }
  if (callback) callback(seam_handle(hook), event, seam_handle(hwnd), id_object, id_child, event_thread, event_time);
}
}  // namespace

HWINEVENTHOOK WindowsApi::SetWinEventHook(DWORD event_min, DWORD event_max, HMODULE module, WINEVENTPROC callback,
                                          DWORD process_id, DWORD thread_id, DWORD flags) {
  if (callback == nullptr) {
    ::SetLastError(ERROR_INVALID_FILTER_PROC);
    return 0;
  }
  // Held across the call so that no callback can look the new hook up before it is listed.
  std::lock_guard lock(callbacks_mutex);
  ::HWINEVENTHOOK hook = ::SetWinEventHook(event_min, event_max, system_handle<::HMODULE>(module), forward_event,
                                           process_id, thread_id, flags);
  if (hook != nullptr) callbacks()[hook] = callback;
  return seam_handle(hook);
}

BOOL WindowsApi::UnhookWinEvent(HWINEVENTHOOK hook) {
  ::HWINEVENTHOOK system_hook = system_handle<::HWINEVENTHOOK>(hook);
  if (!::UnhookWinEvent(system_hook)) return FALSE;
  std::lock_guard lock(callbacks_mutex);
  callbacks().erase(system_hook);
  return TRUE;
}

}  // namespace ruva::win32::windows
