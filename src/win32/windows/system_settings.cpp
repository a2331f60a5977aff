#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

BOOL WindowsApi::SystemParametersInfoW(UINT action, UINT ui_param, void *pv_param, UINT win_ini) {
  if (action != kSPI_GETHIGHCONTRAST || pv_param == nullptr)
    return ::SystemParametersInfoW(action, ui_param, pv_param, win_ini);
  // The seam's record carries the flags only; the system's also names the scheme, which the
  // program does not read. Sizes stated for the seam's record are stated for the system's.
  auto *seam = static_cast<HIGHCONTRASTW *>(pv_param);
  ::HIGHCONTRASTW system{};
  system.cbSize = seam->cbSize == sizeof(HIGHCONTRASTW) ? sizeof system : seam->cbSize;
  UINT size = ui_param == sizeof(HIGHCONTRASTW) ? sizeof system : ui_param;
  if (!::SystemParametersInfoW(action, size, &system, win_ini)) return FALSE;
  seam->dwFlags = system.dwFlags;
  return TRUE;
}

UINT WindowsApi::GetDoubleClickTime() { return ::GetDoubleClickTime(); }

}  // namespace ruva::win32::windows
