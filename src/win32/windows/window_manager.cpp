#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

BOOL WindowsApi::IsWindow(HWND hwnd) { return not_yet<BOOL>(); }

BOOL WindowsApi::IsWindowVisible(HWND hwnd) { return not_yet<BOOL>(); }

BOOL WindowsApi::IsIconic(HWND hwnd) { return not_yet<BOOL>(); }

DWORD WindowsApi::GetWindowThreadProcessId(HWND hwnd, DWORD *process_id) {
  return not_yet<DWORD>();
}

int WindowsApi::GetClassNameW(HWND hwnd, std::u16string &class_name,
                              int max_units) {
  return not_yet<int>();
}

HWND WindowsApi::GetForegroundWindow() { return not_yet<HWND>(); }

BOOL WindowsApi::SetForegroundWindow(HWND hwnd) { return not_yet<BOOL>(); }

BOOL WindowsApi::BringWindowToTop(HWND hwnd) { return not_yet<BOOL>(); }

BOOL WindowsApi::AttachThreadInput(DWORD attach, DWORD attach_to,
                                   BOOL do_attach) {
  return not_yet<BOOL>();
}

BOOL WindowsApi::GetGUIThreadInfo(DWORD thread_id, GUITHREADINFO *info) {
  return not_yet<BOOL>();
}

} // namespace ruva::win32::windows
