#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

static_assert(sizeof(::GUITHREADINFO) == kGuiThreadInfoSize, "the seam's GUITHREADINFO has the system's size");

namespace {
::HWND window(HWND hwnd) { return system_handle<::HWND>(hwnd); }
}  // namespace

BOOL WindowsApi::IsWindow(HWND hwnd) { return ::IsWindow(window(hwnd)); }

BOOL WindowsApi::IsWindowVisible(HWND hwnd) { return ::IsWindowVisible(window(hwnd)); }

BOOL WindowsApi::IsIconic(HWND hwnd) { return ::IsIconic(window(hwnd)); }

DWORD WindowsApi::GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) {
  ::DWORD process = 0;
  ::DWORD thread = ::GetWindowThreadProcessId(window(hwnd), &process);
  if (thread != 0 && process_id) *process_id = process;
  return thread;
}

int WindowsApi::GetClassNameW(HWND hwnd, std::u16string& class_name, int max_units) {
  if (max_units <= 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring buffer(static_cast<std::size_t>(max_units), L'\0');
  int units = ::GetClassNameW(window(hwnd), buffer.data(), max_units);
  if (units > 0) class_name = utf16(buffer.data(), static_cast<std::size_t>(units));
  return units;
}

HWND WindowsApi::GetForegroundWindow() { return seam_handle(::GetForegroundWindow()); }

BOOL WindowsApi::SetForegroundWindow(HWND hwnd) { return ::SetForegroundWindow(window(hwnd)); }

BOOL WindowsApi::BringWindowToTop(HWND hwnd) { return ::BringWindowToTop(window(hwnd)); }

BOOL WindowsApi::AttachThreadInput(DWORD attach, DWORD attach_to, BOOL do_attach) {
  return ::AttachThreadInput(attach, attach_to, do_attach);
}

BOOL WindowsApi::GetGUIThreadInfo(DWORD thread_id, GUITHREADINFO* info) {
  if (info == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The caller's cbSize goes to the system as given, so that a wrong size fails there.
  ::GUITHREADINFO got{};
  got.cbSize = info->cbSize;
  if (!::GetGUIThreadInfo(thread_id, &got)) return FALSE;
  info->flags = got.flags;
  info->hwndActive = seam_handle(got.hwndActive);
  info->hwndFocus = seam_handle(got.hwndFocus);
  info->hwndCapture = seam_handle(got.hwndCapture);
  info->hwndMenuOwner = seam_handle(got.hwndMenuOwner);
  info->hwndMoveSize = seam_handle(got.hwndMoveSize);
  info->hwndCaret = seam_handle(got.hwndCaret);
  info->rcCaret = RECT{got.rcCaret.left, got.rcCaret.top, got.rcCaret.right, got.rcCaret.bottom};
  return TRUE;
}

}  // namespace ruva::win32::windows
