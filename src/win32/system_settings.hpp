#pragma once
// System-wide settings as SystemParametersInfoW and the mouse settings report them.
#include "win32/types.hpp"

namespace ruva::win32 {

inline constexpr UINT kSPI_GETHIGHCONTRAST = 0x0042;
inline constexpr DWORD kHCF_HIGHCONTRASTON = 0x00000001;

struct HIGHCONTRASTW {
  UINT cbSize = 0;
  DWORD dwFlags = 0;
};

class SystemSettings {
 public:
  virtual ~SystemSettings() = default;

  // SPI_GETHIGHCONTRAST fills a HIGHCONTRASTW whose cbSize is set.
  virtual BOOL SystemParametersInfoW(UINT action, UINT ui_param, void* pv_param, UINT win_ini) = 0;
  // The longest time between two clicks of a double click, in milliseconds. Cannot fail.
  virtual UINT GetDoubleClickTime() = 0;
};

SystemSettings& system_settings();

}  // namespace ruva::win32
