#pragma once
// The system settings the program reads (high contrast, the double-click time).
#include "win32/sim/desktop_lock.hpp"
#include "win32/system_settings.hpp"

namespace ruva::win32::sim {

class SystemSettingsModel {
 public:
  BOOL SystemParametersInfoW(const DesktopLock&, UINT action, UINT ui_param, void* pv_param, UINT win_ini) const;

  void set_high_contrast(const DesktopLock&, bool on);
  UINT double_click_time(const DesktopLock&) const { return double_click_ms_; }
  void set_double_click_time(const DesktopLock&, UINT ms) { double_click_ms_ = ms; }

 private:
  bool high_contrast_ = false;
  UINT double_click_ms_ = 500;  // Windows' default
};

}  // namespace ruva::win32::sim
