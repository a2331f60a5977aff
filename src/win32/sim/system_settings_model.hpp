#pragma once
// The system settings the program reads (high contrast).
#include "win32/sim/desktop_lock.hpp"
#include "win32/system_settings.hpp"

namespace ruva::win32::sim {

class SystemSettingsModel {
 public:
  BOOL SystemParametersInfoW(const DesktopLock&, UINT action, UINT ui_param, void* pv_param, UINT win_ini) const;

  void set_high_contrast(const DesktopLock&, bool on);

 private:
  bool high_contrast_ = false;
};

}  // namespace ruva::win32::sim
