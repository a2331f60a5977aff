#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

BOOL WindowsApi::SystemParametersInfoW(UINT action, UINT ui_param,
                                       void *pv_param, UINT win_ini) {
  return not_yet<BOOL>();
}

UINT WindowsApi::GetDoubleClickTime() { return not_yet<UINT>(); }

} // namespace ruva::win32::windows
