/*
 * Answers the display questions from the real machine and puts colour on its screen with a topmost
 * popup window. A patch keeps its colour in the window's user data, where the window procedure
 * finds it when painting, then pumps messages and reads the screen back until the colour shows or
 * time runs out. Messages and DestroyWindow are bound to the creating thread, so a patch must be
 * destroyed on the thread that made it.
 */
#include "displays_rig.hpp"
#include "windows_rig.hpp"

namespace ruva::conformance {

namespace {

constexpr wchar_t kPatchClass[] = L"RuvaConformanceColorPatch";

// The patch paints its whole area in the colour kept with the window.
LRESULT CALLBACK patch_procedure(::HWND window, ::UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_ERASEBKGND) {
    ::RECT area;
    ::GetClientRect(window, &area);
    ::HBRUSH brush = ::CreateSolidBrush(static_cast<COLORREF>(::GetWindowLongPtrW(window, GWLP_USERDATA)));
    ::FillRect(reinterpret_cast<::HDC>(wparam), &area, brush);
    ::DeleteObject(brush);
    // Nonzero tells Windows that the background is already erased.
    return 1;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void register_patch_class() {
  // The static initialiser runs once per process; registering the same class name again would
  // fail.
  static const bool registered = [] {
    ::WNDCLASSW patch{};
    patch.lpfnWndProc = patch_procedure;
    patch.hInstance = ::GetModuleHandleW(nullptr);
    patch.lpszClassName = kPatchClass;
    return ::RegisterClassW(&patch) != 0;
  }();
  (void)registered;
}

void pump_messages() {
  ::MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace

void rig_displays() {}

win32::UINT rig_system_dpi() {
  ::HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  return static_cast<win32::UINT>(dpi);
}

bool rig_dpi_awareness(win32::PROCESS_DPI_AWARENESS awareness) {
  // Asked of Shcore directly: the rig must not lean on the backend it checks.
  using Query = ::HRESULT(WINAPI*)(::HANDLE, int*);
  ::HMODULE shcore = ::LoadLibraryW(L"shcore.dll");
  if (!shcore) return false;
  auto query =
      reinterpret_cast<Query>(reinterpret_cast<void (*)()>(::GetProcAddress(shcore, "GetProcessDpiAwareness")));
  int current = -1;
  // A null process handle asks about the current process; a failed query counts as not having the
  // awareness.
  const bool known = query && SUCCEEDED(query(nullptr, &current));
  ::FreeLibrary(shcore);
  return known && current == awareness;
}

ColorPatch::ColorPatch(const win32::RECT& area, Rgb color) {
  register_patch_class();
  ::HWND window = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kPatchClass, L"", WS_POPUP,
                                    area.left, area.top, area.right - area.left, area.bottom - area.top, nullptr,
                                    nullptr, ::GetModuleHandleW(nullptr), nullptr);
  // Leaves window_ at 0 and shown_ false, so the destructor has nothing to destroy.
  if (!window) return;
  window_ = reinterpret_cast<std::uintptr_t>(window);
  const COLORREF wanted = RGB(color.r, color.g, color.b);
  ::SetWindowLongPtrW(window, GWLP_USERDATA, static_cast<LONG_PTR>(wanted));
  ::ShowWindow(window, SW_SHOWNOACTIVATE);
  ::UpdateWindow(window);
  // The window reaches the screen a little later: wait, with a deadline, until the screen shows
  // the colour at the patch's corners.
  ::HDC screen = ::GetDC(nullptr);
  const ::DWORD deadline = ::GetTickCount() + 5000;
  for (;;) {
    pump_messages();
    // Right and bottom are exclusive: a patch from x = 40 to 64 has its last column at 63.
    shown_ = ::GetPixel(screen, area.left, area.top) == wanted &&
             ::GetPixel(screen, area.right - 1, area.bottom - 1) == wanted;
    // The signed difference survives the tick count's wrap: at 0xFFFFFF00 with a deadline of
    // 0x00000100 it is -512, so the wait goes on.
    if (shown_ || static_cast<int>(::GetTickCount() - deadline) > 0) break;
    ::Sleep(10);
  }
  ::ReleaseDC(nullptr, screen);
}

ColorPatch::~ColorPatch() {
  if (!window_) return;
  ::DestroyWindow(reinterpret_cast<::HWND>(window_));
  pump_messages();
}

}  // namespace ruva::conformance
