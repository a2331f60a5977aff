#include <mutex>

#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

namespace {

constexpr wchar_t kMessageWindowClass[] = L"RuvaMessageWindow";

// HWND_MESSAGE, spelled out: the macro's cast would name the seam's HWND in this namespace.
::HWND message_only_parent() { return reinterpret_cast<::HWND>(static_cast<LONG_PTR>(-3)); }

// Registered once per process; the class outlives every window made from it.
bool message_window_class_registered() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = ::DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kMessageWindowClass;
    registered = ::RegisterClassExW(&window_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  });
  return registered;
}

}  // namespace

HWND WindowsApi::CreateMessageWindow() {
  if (!message_window_class_registered()) return 0;
  return seam_handle(::CreateWindowExW(0, kMessageWindowClass, L"", 0, 0, 0, 0, 0, message_only_parent(), nullptr,
                                       ::GetModuleHandleW(nullptr), nullptr));
}

BOOL WindowsApi::DestroyWindow(HWND hwnd) { return ::DestroyWindow(system_handle<::HWND>(hwnd)); }

}  // namespace ruva::win32::windows
