#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

namespace {
::MSG system_message(const MSG &msg) {
  ::MSG out{};
  out.hwnd = system_handle<::HWND>(msg.hwnd);
  out.message = msg.message;
  out.wParam = msg.wParam;
  out.lParam = msg.lParam;
  return out;
}

void to_seam(const ::MSG &in, MSG *out) {
  out->hwnd = seam_handle(in.hwnd);
  out->message = in.message;
  out->wParam = in.wParam;
  out->lParam = in.lParam;
}
}  // namespace

BOOL WindowsApi::PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM w, LPARAM l) {
  return ::PostThreadMessageW(thread_id, msg, w, l);
}

BOOL WindowsApi::GetMessageW(MSG *msg, HWND hwnd, UINT min, UINT max) {
  ::MSG got{};
  BOOL result = ::GetMessageW(&got, system_handle<::HWND>(hwnd), min, max);
  if (result != -1) to_seam(got, msg);
  return result;
}

BOOL WindowsApi::PeekMessageW(MSG *msg, HWND hwnd, UINT min, UINT max, bool remove) {
  ::MSG got{};
  BOOL found = ::PeekMessageW(&got, system_handle<::HWND>(hwnd), min, max, remove ? PM_REMOVE : PM_NOREMOVE);
  if (found) to_seam(got, msg);
  return found;
}

void WindowsApi::PostQuitMessage(int exit_code) { ::PostQuitMessage(exit_code); }

BOOL WindowsApi::TranslateMessage(const MSG *msg) {
  ::MSG in = system_message(*msg);
  return ::TranslateMessage(&in);
}

LRESULT WindowsApi::DispatchMessageW(const MSG *msg) {
  ::MSG in = system_message(*msg);
  return ::DispatchMessageW(&in);
}

}  // namespace ruva::win32::windows
