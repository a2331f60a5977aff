#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

BOOL WindowsApi::PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM w,
                                    LPARAM l) {
  return not_yet<BOOL>();
}

BOOL WindowsApi::GetMessageW(MSG *msg, HWND hwnd, UINT min, UINT max) {
  return not_yet<BOOL>();
}

BOOL WindowsApi::PeekMessageW(MSG *msg, HWND hwnd, UINT min, UINT max,
                              bool remove) {
  return not_yet<BOOL>();
}

void WindowsApi::PostQuitMessage(int exit_code) { return not_yet<void>(); }

BOOL WindowsApi::TranslateMessage(const MSG *msg) { return not_yet<BOOL>(); }

LRESULT WindowsApi::DispatchMessageW(const MSG *msg) {
  return not_yet<LRESULT>();
}

} // namespace ruva::win32::windows
