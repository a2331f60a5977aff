/*
 * Answers the high-contrast query from a flag that a scenario sets, and refuses other actions with
 * an invalid-parameter error.
 */
#include "win32/sim/system_settings_model.hpp"

#include "win32/sim/threads_model.hpp"

namespace ruva::win32::sim {

void SystemSettingsModel::set_high_contrast(const DesktopLock&, bool on) { high_contrast_ = on; }

BOOL SystemSettingsModel::SystemParametersInfoW(const DesktopLock&, UINT action, UINT ui_param, void* pv_param,
                                                UINT) const {
  if (action != kSPI_GETHIGHCONTRAST || !pv_param) {
    ThreadsModel::set_last_error(kERROR_INVALID_PARAMETER);
    return kFALSE;
  }
  auto* hc = static_cast<HIGHCONTRASTW*>(pv_param);
  // The caller must fill in cbSize before the call, and both sizes must match exactly. On success
  // only dwFlags is written.
  if (hc->cbSize != sizeof(HIGHCONTRASTW) || ui_param != sizeof(HIGHCONTRASTW)) {
    ThreadsModel::set_last_error(kERROR_INVALID_PARAMETER);
    return kFALSE;
  }
  hc->dwFlags = high_contrast_ ? kHCF_HIGHCONTRASTON : 0;
  return kTRUE;
}

}  // namespace ruva::win32::sim
